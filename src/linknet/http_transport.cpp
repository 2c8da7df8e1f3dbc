/*
 * Builds an HTTPClient that finds hosts through a StubResolver, which the lookup function owns;
 * the one-argument form passes on what Resolver() gives.
 */
#include "linknet/http_transport.h"

namespace tvx::linknet {

HTTPClient HTTPTransport(std::string userAgent) { return HTTPTransport(std::move(userAgent), Resolver()); }

HTTPClient HTTPTransport(std::string userAgent, StubResolver resolver) {
  using namespace std::chrono_literals;
  HTTPOptions o;
  o.userAgent = std::move(userAgent);
  o.lookup = [resolver = std::move(resolver)](Deadline by, const std::string& host) {
    return resolver.lookup(by, "ip", host);
  };
  o.connectLimit = 30s;
  o.keepAlive = 30s;
  return HTTPClient(std::move(o));
}

}  // namespace tvx::linknet
