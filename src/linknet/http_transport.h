#pragma once
// HTTP requests of the service through libcurl, with the service's host found by the stub
// resolver, so the built-in addresses serve when the machine's DNS knows nothing of it.
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <utility>

#include "core/error.h"
#include "linknet/resolver.h"

namespace tvx::linknet {

// What a configured handle borrows; keep it until the handle's transfers are done.
class HTTPRoute {
 public:
  HTTPRoute() = default;
  explicit HTTPRoute(curl_slist* resolve) : resolve_(resolve) {}
  HTTPRoute(HTTPRoute&& o) noexcept : resolve_(std::exchange(o.resolve_, nullptr)) {}
  HTTPRoute& operator=(HTTPRoute&& o) noexcept;
  HTTPRoute(const HTTPRoute&) = delete;
  HTTPRoute& operator=(const HTTPRoute&) = delete;
  ~HTTPRoute();

 private:
  curl_slist* resolve_ = nullptr;
};

// Sets the handle's URL and makes its connections to the URL's host and port go to the
// addresses the resolver gives, with a connect time-out of 30 s and TCP keep-alive every 30 s.
// A name the resolver cannot find is the error, before any connection is tried.
Result<HTTPRoute> HTTPTransport(CURL* easy, const std::string& url);
Result<HTTPRoute> HTTPTransport(CURL* easy, const std::string& url, const StubResolver& resolver, Deadline resolveBy);

}  // namespace tvx::linknet
