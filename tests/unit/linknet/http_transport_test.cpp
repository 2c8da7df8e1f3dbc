#include "linknet/http_transport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "unit/linknet/dns_fixtures.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using testing::found;
using testing::TableLookup;

// A page server on one loopback address that tells which host name the request was for.
class PageServer {
 public:
  explicit PageServer(const std::string& ip) {
    server_.Get("/api/link-version", [](const httplib::Request& q, httplib::Response& r) {
      r.set_content("{\"linux\":\"26.020\"} via " + q.get_header_value("Host"), "text/plain");
    });
    port_ = server_.bind_to_any_port(ip);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

std::size_t collect(char* p, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

Result<Fetched> fetch(const std::string& url, const StubResolver& resolver) {
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  auto route = HTTPTransport(h.get(), url, resolver, std::chrono::steady_clock::now() + 5s);
  if (!route.ok()) return route.error();
  Fetched f;
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");
  f.code = curl_easy_perform(h.get());
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &f.status);
  return f;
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
    PageServer server(c.serverIp);
    TableLookup lookup;
    lookup.on(c.family, "Service.Tavrix.Test.", found({c.address}));  // asked as the URL spells it
    std::string url = "http://Service.Tavrix.Test:" + std::to_string(server.port()) + "/api/link-version";
    auto f = fetch(url, StubResolver(lookup.fn()));
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_EQ(f->code, CURLE_OK) << curl_easy_strerror(f->code);
    EXPECT_EQ(f->status, 200);
    EXPECT_EQ(f->body, "{\"linux\":\"26.020\"} via Service.Tavrix.Test:" + std::to_string(server.port()));
    EXPECT_FALSE(lookup.calls().empty());
  }
}

TEST(HTTPTransport, ANameNobodyKnowsFailsBeforeConnecting) {
  TableLookup lookup;
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  auto route = HTTPTransport(h.get(), "https://nowhere.tavrix.test/api/link-version", StubResolver(lookup.fn()),
                             std::chrono::steady_clock::now() + 5s);
  ASSERT_FALSE(route.ok());
  EXPECT_TRUE(isError(route.error(), ErrNoSuchHost));
  EXPECT_EQ(route.error().text().rfind("dial tcp: lookup nowhere.tavrix.test", 0), 0u) << route.error().text();
}

TEST(HTTPTransport, NumericHostsAndBadURLs) {
  PageServer server("127.0.0.1");
  TableLookup lookup;
  auto f = fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/api/link-version", StubResolver(lookup.fn()));
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f->status, 200);
  EXPECT_TRUE(lookup.calls().empty());

  for (const char* bad : {"", "not a url", "http://"}) {
    EXPECT_FALSE(fetch(bad, StubResolver(lookup.fn())).ok()) << bad;
  }
}

}  // namespace
}  // namespace tvx::linknet
