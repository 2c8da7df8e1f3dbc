#pragma once
// The app's one HTTP client, over libcurl: every request of the service, the node and the page
// probe goes through it, with its answer capped and its redirects checked.
#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "linknet/socket.h"

namespace tvx::linknet {

// The answer's body, after decompression, grew past the request's limit.
extern const ErrorId ErrAnswerTooLarge;
// The request's stop token was triggered.
extern const ErrorId ErrRequestStopped;
// The server's host name could not be resolved, so no connection was tried.
extern const ErrorId ErrHostLookup;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Numeric addresses of a host name, in the order to try; answering none is an error. Its error
// reads as "lookup <host>: reason".
using HostLookup = std::function<Result<std::vector<std::string>>(Deadline deadline, const std::string& host)>;

struct HTTPOptions {
  std::string userAgent;  // "TavrixLink" when empty
  HostLookup lookup;      // empty: the system's name resolution
  std::chrono::milliseconds connectLimit{0};  // 0: only the request's own limit
  std::chrono::seconds keepAlive{0};          // TCP keep-alive interval, 0 for none
  bool noProxy = false;                        // else proxies from the environment
  std::string trustedRoots;  // PEM of the only authorities to trust; empty: the system's
};

struct HTTPRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  HeaderList headers;          // a value holding CR, LF or NUL is refused
  std::string body;            // sent with POST
  std::chrono::milliseconds limit{30000};  // the whole exchange, redirects included; 0: none
  std::size_t maxAnswer = 1024 * 1024;     // body bytes after decompression
  int maxRedirects = 0;                    // 0: a redirect is the answer
  bool statusOnly = false;                 // stop once the answer's headers have come
  std::stop_token stop;
  // With a sink the body is streamed to it, block by block, instead of kept (no size cap, no
  // decompression): `head` sees the final answer's status and headers once, before the first
  // block. An error from either ends the transfer, and send() answers that error unchanged.
  std::function<tvx::Status(int status, const HeaderList& headers)> head;
  std::function<tvx::Status(std::string_view block)> sink;
};

struct HTTPAnswer {
  int status = 0;
  std::string url;  // where the answer came from, after redirects
  HeaderList headers;  // of the final answer, in their order
  std::string body;
  // Values of a header, by name in any case, in their order.
  std::vector<std::string> header(std::string_view name) const;
};

class HTTPClient {
 public:
  explicit HTTPClient(HTTPOptions options = {});

  // Fails only when no answer came (or it broke a limit); any status is an answer. The error
  // reads like "Post \"https://host/path\": reason".
  Result<HTTPAnswer> send(const HTTPRequest& request) const;

  const HTTPOptions& options() const { return options_; }

 private:
  HTTPOptions options_;
};

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // brackets of an IPv6 address removed
  int port = 0;        // as written, else the scheme's own
  bool portGiven = false;
};

// Reads an http or https URL as libcurl does; with `assumeScheme`, "host/path" is taken as https.
Result<URLParts> parseURL(const std::string& url, bool assumeScheme = false);

}  // namespace tvx::linknet
