/*
 * Checks that HTTPTransport finds a URL's host through the resolver it is given. A lookup table
 * supplies the address, a loopback server listens there, and its answer repeats the Host header it
 * received. The calls recorded by the table show whether a lookup took place, and unknown names
 * and malformed URLs must come back as errors in the result.
 */
#include "linknet/http_transport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>

#include "support/loopback_server.h"
#include "unit/linknet/dns_fixtures.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using testing::found;
using testing::TableLookup;

// A page server on one loopback address that tells which host name the request was for.
tvx::testing::LoopbackServer pageServer(const std::string& ip) {
  return tvx::testing::LoopbackServer(
      [](httplib::Server& s) {
        s.Get("/api/link-version", [](const httplib::Request& q, httplib::Response& r) {
          r.set_content("{\"linux\":\"26.020\"} via " + q.get_header_value("Host"), "text/plain");
        });
      },
      ip);
}

Result<HTTPAnswer> fetch(const std::string& url, const StubResolver& resolver) {
  HTTPRequest q;
  q.url = url;
  q.limit = 5s;
  // A new transport for each call, so no state of one passes from one case to the next.
  return HTTPTransport("", resolver).send(q);
}

TEST(HTTPTransport, ConnectsToTheAddressTheResolverFound) {
  struct Case {
    std::string serverIp;
    std::string family;
    std::string address;
  };
  const Case cases[] = {{"127.0.0.1", "ip4", "127.0.0.1"}, {"::1", "ip6", "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serverIp);
    auto server = pageServer(c.serverIp);
    TableLookup lookup;
    // The key ends in a dot, the fully qualified form of the name, and the answer is filed under
    // one address family only.
    lookup.on(c.family, "Service.Tavrix.Test.", found({c.address}));  // asked as the URL spells it
    std::string url = "http://Service.Tavrix.Test:" + std::to_string(server.port()) + "/api/link-version";
    auto f = fetch(url, StubResolver(lookup.fn()));
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_EQ(f->status, 200);
    // The Host header keeps the name as the URL spells it, with the port, and not the address that
    // was dialed.
    EXPECT_EQ(f->body, "{\"linux\":\"26.020\"} via Service.Tavrix.Test:" + std::to_string(server.port()));
    EXPECT_FALSE(lookup.calls().empty());
  }
}

TEST(HTTPTransport, ANameNobodyKnowsFailsBeforeConnecting) {
  TableLookup lookup;
  auto f = fetch("https://nowhere.tavrix.test/api/link-version", StubResolver(lookup.fn()));
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(isError(f.error(), ErrNoSuchHost));
  // A position of 0 from rfind means the text starts this way; what the resolver adds after the
  // name is left open.
  EXPECT_EQ(f.error().text().rfind("Get \"https://nowhere.tavrix.test/api/link-version\": dial tcp: lookup nowhere.tavrix.test", 0), 0u)
      << f.error().text();
}

TEST(HTTPTransport, NumericHostsAndBadURLs) {
  auto server = pageServer("127.0.0.1");
  TableLookup lookup;
  auto f = fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/api/link-version", StubResolver(lookup.fn()));
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f->status, 200);
  // A numeric host is dialed directly, without asking the resolver.
  EXPECT_TRUE(lookup.calls().empty());

  for (const char* bad : {"", "not a url", "http://", "ftp://127.0.0.1/x"}) {
    EXPECT_FALSE(fetch(bad, StubResolver(lookup.fn())).ok()) << bad;
  }
}

}  // namespace
}  // namespace tvx::linknet
