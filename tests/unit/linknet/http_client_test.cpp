// The app's HTTP client against servers that keep to HTTP and servers that do not.
#include "linknet/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>

#include "support/loopback_server.h"
#include "support/proc_stats.h"
#include "support/raw_server.h"
#include "support/tls_identity.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using tvx::testing::LoopbackServer;
using tvx::testing::RawServer;

constexpr std::size_t MiB = 1024 * 1024;

// Zeros, gzip-compressed about a thousand to one.
std::string gzipOfZeros(std::size_t n) {
  z_stream z{};
  // Window bits of 31 are zlib's 15 for the largest window plus 16, which asks for a gzip header
  // and trailer instead of the zlib ones.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(MiB, '\0'), out;
  char buf[64 * 1024];
  for (std::size_t left = n; left > 0;) {
    std::size_t chunk = std::min(left, zeros.size());
    left -= chunk;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(chunk);
    // Z_FINISH goes only with the last chunk, because it closes the stream and writes the trailer.
    // For 256 MiB that is the 256th pass.
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may still hold data, so it runs again on the same input
    // until it leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// Writes `head`, then `chunk` again and again until `total` bytes went or the client left.
RawServer::Handler endless(std::string head, std::string chunk, std::size_t total) {
  return [head = std::move(head), chunk = std::move(chunk), total](int fd, std::stop_token stop) {
    RawServer::readHead(fd);
    if (!RawServer::writeAll(fd, head)) return;
    // The count moves in whole chunks, so the last write may pass the total. When the total equals
    // the chunk size, as in the gzip case, the chunk goes out exactly once and matches its
    // Content-Length. An empty chunk would not move the count at all.
    for (std::size_t sent = 0; sent < total && !stop.stop_requested(); sent += chunk.size()) {
      if (!RawServer::writeAll(fd, chunk)) return;
    }
  };
}

// The answer limit of 1 MiB is far below the 256 MiB the servers offer, and the 20 seconds keep a
// hanging request from blocking the test run.
HTTPRequest get(const std::string& url, std::size_t maxAnswer = MiB) {
  HTTPRequest q;
  q.url = url;
  q.limit = 20s;
  q.maxAnswer = maxAnswer;
  return q;
}

// Each hostile answer would take hundreds of megabytes if it were read whole (the servers stop
// at 256 MiB so a client without limits fails the test instead of the machine).
TEST(HTTPClient, HostileAnswersEndAtTheLimitWithBoundedMemory) {
  const std::string bomb = gzipOfZeros(256 * MiB);
  // Each case brings the bytes in by another way: a body that ends only with the connection,
  // chunks, compression and headers. The chunk size line is hexadecimal, so 10000 announces the
  // 0x10000 bytes that follow. At about a thousand to one the gzip body is roughly 256 KiB on the
  // wire, under the limit of 1 MiB, so that case passes only if the limit counts inflated bytes.
  struct Case {
    const char* what;
    RawServer::Handler serve;
  } cases[] = {
      {"an answer without end",
       endless("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
               std::string(64 * 1024, 'x'), 256 * MiB)},
      {"chunks without end",
       endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
               "10000\r\n" + std::string(0x10000, 'x') + "\r\n", 256 * MiB)},
      {"a small gzip answer that inflates without end",
       endless("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                   "\r\n\r\n",
               bomb, bomb.size())},
      {"headers without end",
       endless("HTTP/1.1 200 OK\r\n", "X-Pad: " + std::string(1000, 'p') + "\r\n", 256 * MiB)},
  };
  // One client serves all the cases, so whatever it kept from a failed answer would show in the
  // counts below.
  HTTPClient client;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The baselines are taken before the server exists and the thread and descriptor counts are
    // compared after its block has ended. What remains as a difference is what the client left
    // behind.
    const std::size_t before = testing::residentBytes();
    const int threads = testing::threadCount();
    const int fds = testing::descriptorCount();
    {
      RawServer server(c.serve);
      auto got = client.send(get(server.base() + "/api/net-key"));
      ASSERT_FALSE(got.ok()) << "status " << got->status << ", " << got->body.size() << " bytes read";
      EXPECT_TRUE(isError(got.error(), ErrAnswerTooLarge)) << got.error().text();
      // Checked while the server is still alive. The 32 MiB leave room for buffers of both sides,
      // yet are an eighth of what a whole answer would take.
      EXPECT_LT(testing::residentBytes(), before + 32 * MiB);
    }
    EXPECT_EQ(testing::threadCount(), threads);
    EXPECT_EQ(testing::descriptorCount(), fds);
  }
}

// The limit is inclusive: a body of 1000 bytes passes with a limit of 1000 and fails with 999. The
// failure is an error and not a shortened body.
TEST(HTTPClient, AnswersUpToTheLimitArriveWhole) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/exact", [](const httplib::Request&, httplib::Response& r) { r.set_content(std::string(1000, 'a'), "text/plain"); });
  });
  HTTPClient client;
  auto whole = client.send(get(server.base() + "/exact", 1000));
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ(whole->body, std::string(1000, 'a'));
  auto over = client.send(get(server.base() + "/exact", 999));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "Get \"" + server.base() + "/exact\": answer larger than 999 bytes");
}

// Reading on would run into the answer limit and turn the result into an error, so an ok result
// with an empty body shows that the client stopped after the headers. The 404 is a result as well,
// not a failure to send.
TEST(HTTPClient, StatusOnlyStopsAtTheHeadersOfAnEndlessAnswer) {
  RawServer server(endless("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n", std::string(64 * 1024, 'x'),
                           256 * MiB));
  HTTPRequest q = get(server.base() + "/");
  q.statusOnly = true;
  auto got = HTTPClient().send(q);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->status, 404);
  EXPECT_TRUE(got->body.empty());
}

TEST(HTTPClient, HeadersThatWouldSplitTheRequestAreRefused) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
  });
  // The values cover CR LF, a lone LF, a lone CR and a NUL byte, the names a line break and no
  // name at all. The NUL value needs its length of 7 spelled out, because a string built from the
  // bare literal would end after "pc".
  struct Case {
    std::string name, value;
  } cases[] = {
      {"Authorization", "Bearer s\r\nX-Evil: 1"},
      {"Authorization", "Bearer s\nX-Evil: 1"},
      {"Authorization", "Bearer s\rX-Evil: 1"},
      {"Host", std::string("pc\0evil", 7)},
      {"X-Evil: 1\r\nHost", "pc"},
      {"", "empty name"},
  };
  for (const auto& c : cases) {
    HTTPRequest q = get(server.base() + "/");
    q.headers = {{c.name, c.value}};
    auto got = HTTPClient().send(q);
    ASSERT_FALSE(got.ok()) << c.value;
    EXPECT_NE(got.error().text().find("invalid header"), std::string::npos) << got.error().text();
  }
  // The same server answers an ordinary header, so the refusals above come from the header
  // contents and not from the connection.
  HTTPRequest fine = get(server.base() + "/");
  fine.headers = {{"Authorization", "Bearer s"}};
  EXPECT_TRUE(HTTPClient().send(fine).ok());
}

TEST(HTTPClient, NamesGoToTheAddressesTheLookupGives) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request& q, httplib::Response& r) { r.set_content(q.get_header_value("Host"), "text/plain"); });
  });
  std::vector<std::string> asked;
  HTTPOptions o;
  // The hook maps one name to the loopback address and fails for others. The server is then
  // reached under a name that only this hook resolves, while the Host header still carries the
  // name and port from the URL.
  o.lookup = [&](Deadline, const std::string& host) -> Result<std::vector<std::string>> {
    asked.push_back(host);
    if (host == "service.tavrix.test") return std::vector<std::string>{"127.0.0.1"};
    return Error("lookup " + host + ": no such host");
  };
  HTTPClient client(o);
  const std::string port = std::to_string(server.port());
  auto got = client.send(get("http://service.tavrix.test:" + port + "/"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->body, "service.tavrix.test:" + port);
  auto none = client.send(get("http://nowhere.tavrix.test:" + port + "/"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "Get \"http://nowhere.tavrix.test:" + port +
                                     "/\": dial tcp: lookup nowhere.tavrix.test: no such host");
  // One entry per request, in order: the hook was asked once for each name and the failed lookup
  // was not repeated.
  EXPECT_EQ(asked, (std::vector<std::string>{"service.tavrix.test", "nowhere.tavrix.test"}));
}

TEST(HTTPClient, AStopEndsARequestThatHangs) {
  // Takes the request and then holds the connection open without a byte of answer, until the
  // server itself is stopped.
  RawServer silent([](int fd, std::stop_token stop) {
    RawServer::readHead(fd);
    while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
  });
  std::stop_source source;
  HTTPRequest q = get(silent.base() + "/");
  q.stop = source.get_token();
  // Declared after the source it uses, so it is joined before the source goes away.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    source.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto got = HTTPClient().send(q);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(isError(got.error(), ErrRequestStopped)) << got.error().text();
  // The bound lies between the stop at 200 ms and the request's own limit of 20 s, so running into
  // that limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ParseURL, ReadsHostAndPort) {
  struct Case {
    std::string url;
    // Passed as the second argument of parseURL. It lets a URL without a scheme through, which is
    // then read as https and gets port 443.
    bool assume;
    std::string host;
    int port;
    // True only where the URL spells out a port, so a 443 that follows from the scheme leaves it
    // false.
    bool given;
  } cases[] = {
      {"https://coord.tavrix.test", false, "coord.tavrix.test", 443, false},
      {"http://coord.tavrix.test:8080/x", false, "coord.tavrix.test", 8080, true},
      {"http://[fd7a:115c::1]:8080/x", false, "fd7a:115c::1", 8080, true},
      {"coord.tavrix.test/x", true, "coord.tavrix.test", 443, false},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.url, c.assume);
    ASSERT_TRUE(u.ok()) << c.url << ": " << u.error().text();
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->portGiven, c.given);
  }
  // The second entry is the address accepted above, refused here because the second argument is
  // left at its default. The last has a port above 65535.
  for (const char* bad : {"", "coord.tavrix.test/x", "https://", "ftp://host/", "http://host:99999/"}) {
    EXPECT_FALSE(parseURL(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tvx::linknet

namespace tvx::linknet {
namespace {

// Routes that redirect as the path says and an echo of what finally arrived.
void redirectRoutes(httplib::Server& s, const std::string& elsewhere) {
  s.Post(R"(/go/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
    r.status = std::stoi(q.matches[1]);
    r.set_header("Location", "/echo");
  });
  // Counts down by one per redirect, so /hop/2 goes to /hop/1 and /hop/0 and costs two redirects
  // before the answer arrives.
  s.Get(R"(/hop/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
    int n = std::stoi(q.matches[1]);
    if (n == 0) return r.set_content("arrived", "text/plain");
    r.status = 302;
    r.set_header("Location", "/hop/" + std::to_string(n - 1));
  });
  // Uses 307 so that the POST and its body survive the move and the echo on the other server shows
  // which headers were dropped on the way.
  s.Post("/away", [elsewhere](const httplib::Request&, httplib::Response& r) {
    r.status = 307;
    r.set_header("Location", elsewhere + "/echo");
  });
  auto echo = [](const httplib::Request& q, httplib::Response& r) {
    r.set_content(q.method + " [" + q.body + "] type=" + q.get_header_value("Content-Type") +
                      " cookie=" + q.get_header_value("Cookie") + " auth=" + q.get_header_value("Authorization"),
                  "text/plain");
  };
  s.Get("/echo", echo);
  s.Post("/echo", echo);
}

HTTPRequest post(const std::string& url) {
  HTTPRequest q;
  q.method = "POST";
  q.url = url;
  q.body = R"({"email":"anna@studio.test"})";
  // Content-Type belongs to the body, Cookie and Authorization to the host. The redirect tests
  // tell these two groups apart in the echoed text.
  q.headers = {{"Content-Type", "application/json"}, {"Cookie", "sessione=s1"}, {"Authorization", "Bearer t"}};
  q.limit = 10s;
  q.maxRedirects = 10;
  return q;
}

TEST(HTTPClientRedirects, 307And308KeepTheMethodAndBodyTheOthersTurnIntoGet) {
  LoopbackServer server([](httplib::Server& s) { redirectRoutes(s, ""); });
  const std::string kept = R"(POST [{"email":"anna@studio.test"}] type=application/json cookie=sessione=s1 auth=Bearer t)";
  // The type is empty because Content-Type goes away with the body. The credentials stay, since
  // /echo is on the same host and port.
  const std::string asGet = "GET [] type= cookie=sessione=s1 auth=Bearer t";
  struct Case {
    int status;
    std::string want;
  } cases[] = {{301, asGet}, {302, asGet}, {303, asGet}, {307, kept}, {308, kept}};
  for (const auto& c : cases) {
    auto got = HTTPClient().send(post(server.base() + "/go/" + std::to_string(c.status)));
    ASSERT_TRUE(got.ok()) << c.status << ": " << got.error().text();
    EXPECT_EQ(got->status, 200) << c.status;
    EXPECT_EQ(got->body, c.want) << c.status;
    EXPECT_EQ(got->url, server.base() + "/echo");
  }
}

TEST(HTTPClientRedirects, TenAreFollowedTheEleventhIsAnError) {
  LoopbackServer server([](httplib::Server& s) { redirectRoutes(s, ""); });
  // Ten redirects lead from /hop/10 to /hop/0, which is just what maxRedirects allows. Starting
  // from /hop/11 needs one more and must fail.
  HTTPRequest q = get(server.base() + "/hop/10");
  q.maxRedirects = 10;
  auto ten = HTTPClient().send(q);
  ASSERT_TRUE(ten.ok()) << ten.error().text();
  EXPECT_EQ(ten->body, "arrived");

  q.url = server.base() + "/hop/11";
  auto eleven = HTTPClient().send(q);
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().text().find("stopped after 10 redirects"), std::string::npos) << eleven.error().text();

  q.maxRedirects = 0;
  auto none = HTTPClient().send(q);
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(none->status, 302) << "without redirects the redirect is the answer";
}

TEST(HTTPClientRedirects, CredentialsStayWithTheirHost) {
  // Must exist before the next server, whose redirect target is built from this one's address.
  LoopbackServer other([](httplib::Server& s) { redirectRoutes(s, ""); });
  // Another port is another host as far as credentials go.
  LoopbackServer first([&](httplib::Server& s) { redirectRoutes(s, other.base()); });
  auto got = HTTPClient().send(post(first.base() + "/away"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->body, R"(POST [{"email":"anna@studio.test"}] type=application/json cookie= auth=)");
}

// The three servers form a chain: secureToo redirects to secure, and secure redirects to plain.
// One client thus meets a step from https to http, which must fail, and one from https to https,
// which must be followed.
TEST(HTTPClientRedirects, NeverFromHttpsToHttp) {
  testing::TlsIdentity identity;
  LoopbackServer plain([](httplib::Server& s) { redirectRoutes(s, ""); });
  LoopbackServer secure([&](httplib::Server& s) { redirectRoutes(s, plain.base()); }, "127.0.0.1", &identity);
  LoopbackServer secureToo([&](httplib::Server& s) { redirectRoutes(s, secure.base()); }, "127.0.0.1", &identity);
  // The test certificate is given as a root, since a client without it cannot complete the
  // handshake with either secure server. The last check of this test relies on that.
  HTTPClient client({.trustedRoots = identity.certPem});

  auto down = client.send(post(secure.base() + "/away"));
  ASSERT_FALSE(down.ok()) << down->body;
  EXPECT_NE(down.error().text().find("redirect from https to \"" + plain.base() + "/echo\" refused"), std::string::npos)
      << down.error().text();

  auto across = client.send(post(secureToo.base() + "/away"));
  ASSERT_TRUE(across.ok()) << across.error().text();
  EXPECT_EQ(across->url, secure.base() + "/echo");
  // Staying on https is not enough to keep the credentials: the port differs, so cookie and auth
  // arrive empty while method, body and type survive.
  EXPECT_EQ(across->body, R"(POST [{"email":"anna@studio.test"}] type=application/json cookie= auth=)");
  EXPECT_FALSE(HTTPClient().send(post(secure.base() + "/go/307")).ok()) << "an authority nobody trusts";
}

}  // namespace
}  // namespace tvx::linknet
