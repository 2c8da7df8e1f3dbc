#include "linkauth/service.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/files.h"
#include "core/settings.h"
#include "core/text.h"
#include "linkauth/cookies.h"
#include "linknet/http_client.h"

namespace tvx::linkauth {

namespace {

const char* const kUnreachable = "the Tavrix service cannot be reached";
const char* const kTooLarge = "the Tavrix service sent too large an answer";

// Reads the first JSON value of the body, as a streaming decoder would; anything but an
// object gives an empty one.
json::Json readObject(const std::string& body) {
  auto v = json::parseFirst(body);
  if (!v || !v->is_object()) return json::Json::object();
  return std::move(*v);
}

// A missing member and one of another type both read as empty, so callers need one test for
// either.
std::string text(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Sign-in and key answers are a few hundred bytes; an error page of a proxy a few thousand.
constexpr std::size_t maxAnswerBytes = 1024 * 1024;
constexpr int maxRedirects = 10;

// A failed request as the user reads it; the client's own text stays as the cause.
Error unreachable(const Error& cause) {
  if (isError(cause, linknet::ErrAnswerTooLarge)) return Error::withCause(kTooLarge, cause);
  return Error::withCause(kUnreachable, cause);
}

}  // namespace


Result<Answer> post(const std::string& path, const json::Json& body, const Cookies& cookies, const Service& service) {
  linknet::HTTPRequest q;
  q.method = "POST";
  q.url = (service.base.empty() ? settings()->authService : service.base) + path;
  q.body = json::dump(body);
  q.limit = service.limit;
  q.stop = service.stop;
  q.maxAnswer = maxAnswerBytes;
  q.maxRedirects = maxRedirects;
  q.headers.emplace_back("Content-Type", "application/json");
  std::string cookieLine;
  for (const auto& [name, value] : cookies) {
    std::string v = cleanCookieValue(value);
    if (v.empty() || !validCookieName(name)) continue;
    if (!cookieLine.empty()) cookieLine += "; ";
    cookieLine += name + "=" + v;
  }
  if (!cookieLine.empty()) q.headers.emplace_back("Cookie", cookieLine);

  auto got =
      linknet::HTTPClient({.userAgent = service.userAgent.empty() ? std::string("TavrixLink") : service.userAgent}).send(q);
  if (!got) return got.error();
  Answer a;
  a.status = got->status;
  a.body = readObject(got->body);
  for (const std::string& line : got->header("Set-Cookie")) readSetCookie(line, a.cookies);
  return a;
}

std::string message(const json::Json& body, int status) {
  std::string reason = text(body, "error");
  // An HTML error page with status 502 was read as an empty object, so it gives "the Tavrix
  // service answered 502".
  return reason.empty() ? fmt::format("the Tavrix service answered {}", status) : reason;
}

AccountResult SignIn(const std::string& store, const std::string& email, const std::string& password,
                     const Service& service) {
  // Load hands over the device even when its err says signed out, so err is not looked at here.
  std::string device = Load(store).account.device;
  if (device.empty()) {
    // A file that no longer decodes whole may still hold the device the service knows us by.
    if (auto raw = files::read(store + "/" + accountFile)) device = decodeAccount(*raw).account.device;
  }
  const std::string address = normalEmail(email);
  json::Json body = json::Json::object();
  body["email"] = address;
  body["password"] = password;

  auto answer = post("/api/login", body, {{"dispositivo", device}}, service);
  if (!answer) return {{}, unreachable(answer.error())};
  if (answer->status != 200) return {{}, Error(message(answer->body, answer->status))};

  Account a;
  a.email = address;
  if (auto it = answer->cookies.find("sessione"); it != answer->cookies.end()) a.session = it->second;
  if (auto it = answer->cookies.find("dispositivo"); it != answer->cookies.end()) a.device = it->second;
  // Status 200 alone is not enough: without a session cookie nothing is saved and the account file
  // stays as it was.
  if (a.session.empty()) return {{}, Error("the Tavrix service did not open a session")};
  a.name = text(answer->body, "name");
  a.studio = text(answer->body, "studio");
  // Must run before the return statement moves the account out of a.
  Status saved = save(store, a);
  return {std::move(a), std::move(saved)};
}

Result<NetworkKey> NetKey(const std::string& store, const Service& service) {
  AccountResult loaded = Load(store);
  if (!loaded.err) return ErrSignedOut;
  const Account& a = loaded.account;
  auto answer = post("/api/net-key", json::Json::object(), {{"sessione", a.session}, {"dispositivo", a.device}}, service);
  if (!answer) return unreachable(answer.error());
  // The stored account is left alone even when the session is refused; the caller learns of it
  // through ErrSignedOut.
  if (answer->status == 401 || answer->status == 403) return ErrSignedOut;
  if (answer->status != 200) return Error(message(answer->body, answer->status));
  NetworkKey k{text(answer->body, "control"), text(answer->body, "key")};
  if (k.control.empty() || k.key.empty()) return Error("the Tavrix service sent no network key");
  return k;
}

}  // namespace tvx::linkauth
