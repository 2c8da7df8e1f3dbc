#pragma once
// The Tavrix service's account interface: sign-in and network key, JSON over HTTPS.
#include <chrono>
#include <map>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "linkauth/account.h"

namespace tvx::linkauth {

// Where and how long: the base address (empty means settings()->authService) and the overall
// limit of one request, from connecting to the last byte of the answer.
struct Service {
  std::string base;
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  // Ends a request under way early, as a failure (the app is quitting).
  std::stop_token stop;
  // The app's User-Agent; "TavrixLink" while it is empty (as in the diagnostic modes).
  std::string userAgent;
};

using Cookies = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 0;
  json::Json body = json::Json::object();  // empty when the answer was not a JSON object
  std::map<std::string, std::string> cookies;  // from Set-Cookie; a name set twice keeps the later value
};

// POSTs `body` as JSON to the base address followed by `path`; cookies with an empty value are
// left out. Fails only when no answer came.
Result<Answer> post(const std::string& path, const json::Json& body, const Cookies& cookies,
                    const Service& service = {});

// The answer's own `error` text, or "the Tavrix service answered <status>".
std::string message(const json::Json& body, int status);

// Signs in and stores the new account. On success err is empty, or the file system's error
// when the account could not be written (the account is still answered). On failure the
// account is empty and no file changes.
AccountResult SignIn(const std::string& store, const std::string& email, const std::string& password,
                     const Service& service = {});

struct NetworkKey {
  std::string control;  // the coordination server's URL
  std::string key;      // pre-authorisation key: a secret, never logged
};

// Asks the service for a key to join the private network. ErrSignedOut when there is no
// signed-in account or the service refuses the session.
Result<NetworkKey> NetKey(const std::string& store, const Service& service = {});

}  // namespace tvx::linkauth
