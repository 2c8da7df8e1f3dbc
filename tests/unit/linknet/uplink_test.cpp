/*
 * Exercises the check that tells a working uplink from a coordinator that is down and from no
 * internet at all. Part of the tests pass in probe functions that record or script their answers,
 * the others open local listeners and let real connections decide. A URL is reduced to one host
 * and port, which is tried first; the internet endpoints matter after that has failed. The last
 * tests cover the connecting probe itself, with names, a refused port and a peer that never
 * answers.
 */
#include "linknet/uplink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "linknet/socket.h"
#include "unit/linknet/dns_fixtures.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using testing::found;
using testing::TableLookup;

// A port that refuses: a listener opened and closed again.
int closedPort() {
  // Port 0 lets the system pick a free port. The number is read before the listener goes out of
  // scope and closes.
  auto l = listenTcp("127.0.0.1:0");
  EXPECT_TRUE(l.ok());
  return l.ok() ? localPort(*l) : 1;
}

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

// Probes that answer from a list and note what they were asked.
struct Probes {
  struct Seen {
    std::string address;
    std::chrono::milliseconds limit;
  };
  // Held by shared pointer so that the probe functions handed out write to the same list the test
  // reads, and stay valid even if they outlive this object.
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();

  ProbeFn fn(bool answer) const {
    return [mu = mu, seen = seen, answer](const std::string& a, std::chrono::milliseconds l) {
      std::lock_guard lock(*mu);
      seen->push_back({a, l});
      return answer;
    };
  }
  std::vector<Seen> all() const {
    // Returns a copy made under the lock, so the caller can index it while probes may still be
    // adding entries.
    std::lock_guard lock(*mu);
    return *seen;
  }
};

TEST(CheckUplink, ProbesTheHostAndPortOfTheURL) {
  struct Case {
    std::string url;
    std::string probed;  // empty: nothing is probed
  };
  const Case cases[] = {
      {"coord.tavrix.test/x", "coord.tavrix.test:443"},
      {"http://coord.tavrix.test:8080/", "coord.tavrix.test:8080"},
      {"http://coord.tavrix.test/key", "coord.tavrix.test:443"},
      {"https://coord.tavrix.test", "coord.tavrix.test:443"},
      {"https://coord.tavrix.test:8443/a/b", "coord.tavrix.test:8443"},
      {"https://[fd7a:115c::1]/", "[fd7a:115c::1]:443"},
      {"http://[fd7a:115c::1]:8080/x", "[fd7a:115c::1]:8080"},
      {"", ""},
      {"https://", ""},
      {"/only/a/path", ""},
  };
  for (const auto& c : cases) {
    Probes probes;
    // The two limits differ so that the recorded one tells which kind of probe ran: 111ms for the
    // coordinator, 222ms for the internet endpoints.
    UplinkChecks checks{{"a.test:443"}, 111ms, 222ms, probes.fn(true)};
    EXPECT_EQ(CheckUplink(c.url, checks), uplinkFine) << c.url;
    auto seen = probes.all();
    if (c.probed.empty()) {
      EXPECT_TRUE(seen.empty()) << c.url;
    } else {
      ASSERT_EQ(seen.size(), 1u) << c.url;
      EXPECT_EQ(seen[0].address, c.probed);
      EXPECT_EQ(seen[0].limit, 111ms);
    }
  }
}

TEST(CheckUplink, TriesTheCoordinatorTwiceThenTheInternet) {
  Probes probes;
  UplinkChecks checks{{"a.test:443", "b.test:443", "c.test:443", "192.0.2.1:443"}, 111ms, 222ms, probes.fn(false)};
  EXPECT_EQ(CheckUplink("https://coord.tavrix.test", checks), uplinkOffline);
  auto seen = probes.all();
  // Two tries at the coordinator plus four internet endpoints, as all of them are refused.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].address, "coord.tavrix.test:443");
  EXPECT_EQ(seen[1].address, "coord.tavrix.test:443");
  std::vector<std::string> internet;
  for (std::size_t i = 2; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].limit, 222ms);
    internet.push_back(seen[i].address);
  }
  // The order in which the internet endpoints are probed is left open, so they are sorted before
  // comparing. The coordinator's two tries must come first.
  std::sort(internet.begin(), internet.end());
  EXPECT_EQ(internet, (std::vector<std::string>{"192.0.2.1:443", "a.test:443", "b.test:443", "c.test:443"}));
}

TEST(CheckUplink, AgainstLocalListeners) {
  auto coordinator = listenTcp("127.0.0.1:0");
  auto web = listenTcp("127.0.0.1:0");
  auto six = listenTcp("[::1]:0");
  ASSERT_TRUE(coordinator.ok() && web.ok() && six.ok());
  int down = closedPort();
  std::vector<std::string> allClosed = {at(closedPort()), at(closedPort()), at(closedPort()), at(closedPort())};
  std::vector<std::string> oneOpen = allClosed;
  // The open endpoint sits behind two closed ones, so a refusal must not end the search.
  oneOpen[2] = at(localPort(*web));

  struct Case {
    std::string url;
    std::vector<std::string> internet;
    Uplink want;
  };
  const Case cases[] = {
      {"http://" + at(localPort(*coordinator)) + "/", allClosed, uplinkFine},
      {"https://localhost:" + std::to_string(localPort(*coordinator)), allClosed, uplinkFine},
      {"http://[::1]:" + std::to_string(localPort(*six)) + "/", allClosed, uplinkFine},
      {"http://" + at(down) + "/", oneOpen, uplinkServiceDown},
      {"http://" + at(down) + "/", allClosed, uplinkOffline},
  };
  for (const auto& c : cases) {
    // No probe function is given here, so the outcome depends on connecting to the listeners
    // above.
    UplinkChecks checks{c.internet, 2000ms, 2000ms, nullptr};
    EXPECT_EQ(CheckUplink(c.url, checks), c.want) << c.url;
  }
}

TEST(CheckUplink, AnswersAtTheFirstOpenEndpointWithoutWaitingForTheRest) {
  // Both are shared with the probe by value: the hanging probes go on after CheckUplink has
  // returned and may still touch them.
  auto release = std::make_shared<Event>();
  auto stillRunning = std::make_shared<std::atomic<int>>(0);
  ProbeFn probe = [release, stillRunning](const std::string& a, std::chrono::milliseconds) {
    if (a == "coord.test:443" || a == "closed.test:443") return false;
    if (a == "open.test:443") {
      // Answers only once both hanging probes are under way.
      for (int i = 0; i < 500 && stillRunning->load() < 2; ++i) std::this_thread::sleep_for(10ms);
      return true;
    }
    ++*stillRunning;
    release->wait(30s);
    --*stillRunning;
    return false;
  };
  UplinkChecks checks{{"hangs.test:443", "open.test:443", "hangs.test:443", "closed.test:443"}, 10ms, 30000ms, probe};
  EXPECT_EQ(CheckUplink("coord.test", checks), uplinkServiceDown);
  // Must be read before the release: once the event is set, the probes count themselves down and
  // the number is no longer fixed.
  EXPECT_EQ(stillRunning->load(), 2) << "the hanging probes are left to finish on their own";
  release->set();
}

TEST(DialProbe, OpensAndClosesAConnection) {
  auto open = listenTcp("127.0.0.1:0");
  ASSERT_TRUE(open.ok());
  int port = localPort(*open);
  EXPECT_TRUE(dialProbe(at(port), 2000ms));
  EXPECT_TRUE(dialProbe("localhost:" + std::to_string(port), 5000ms)) << "names go through the resolver";
  EXPECT_FALSE(dialProbe(at(closedPort()), 2000ms));
  EXPECT_FALSE(dialProbe("no-port-here", 2000ms));

  // The table holds just an IPv4 answer for this name, which is enough for the probe. A name
  // missing from it makes the probe fail although the port is open.
  TableLookup lookup;
  lookup.on("ip4", "coord.tavrix.test.", found({"127.0.0.1"}));
  StubResolver r(lookup.fn());
  EXPECT_TRUE(dialProbe("coord.tavrix.test:" + std::to_string(port), 2000ms, r));
  EXPECT_FALSE(dialProbe("nowhere.tavrix.test:" + std::to_string(port), 2000ms, r));
}

TEST(DialProbe, APeerThatNeverAnswersEndsAtTheLimit) {
  // A listener whose backlog is full: the kernel drops further handshakes, so a connect hangs.
  auto full = listenTcp("127.0.0.1:0", 0);
  ASSERT_TRUE(full.ok());
  // Keeps the successful connections open, so they go on filling the listener's queue while the
  // probe runs.
  std::vector<Socket> queued;
  for (int i = 0; i < 4; ++i) {
    // Dials that no longer fit end after 200ms each, so filling the queue takes about 800ms at
    // worst.
    auto s = dialTcp("127.0.0.1", localPort(*full), std::chrono::steady_clock::now() + 200ms);
    if (s.ok()) queued.push_back(std::move(*s));
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dialProbe(at(localPort(*full)), 300ms));
  // Far above the 300ms limit to allow for a slow machine, yet low enough to catch a probe that
  // waits for the system's own connect timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace tvx::linknet
