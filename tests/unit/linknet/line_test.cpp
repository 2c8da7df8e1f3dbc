/*
 * Measures the line to a PC's desktop port and checks what is derived from the result: the path
 * text, the time-outs and the slow mark. FakeNode sends a dial to a real loopback listener or to a
 * handler that fails, and its dial counter shows whether a cache answered instead. Tests that
 * depend on exact times pass in a FakeTime clock and move it by hand. The environment variable
 * that imposes a round trip belongs to the whole process and overrides measuring, so the fixture
 * removes it for each test and restores it afterwards.
 */
#include "linknet/line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/text.h"
#include "support/fake_node.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using testing::FakeNode;
using testing::peer;

// Sets the imposed-delay variable for one test and puts the old value back.
class ImposedRtt {
 public:
  // The old value is copied before anything is changed, because setenv and unsetenv may invalidate
  // the pointer that getenv returned. A null value removes the variable for the test.
  explicit ImposedRtt(const char* value) {
    if (const char* old = std::getenv(lineRttVariable)) old_ = old;
    if (value) {
      ::setenv(lineRttVariable, value, 1);
    } else {
      ::unsetenv(lineRttVariable);
    }
  }
  ~ImposedRtt() {
    if (old_) {
      ::setenv(lineRttVariable, old_->c_str(), 1);
    } else {
      ::unsetenv(lineRttVariable);
    }
  }

 private:
  // Empty means that the variable was not set, which differs from being set to an empty text; the
  // destructor unsets it in the one case and restores "" in the other.
  std::optional<std::string> old_;
};

// The first two members are the input of a Line; the rest are what its four methods must give for
// it.
struct DerivedCase {
  Duration rtt;
  std::string err;
  bool slow;
  std::string timeoutArg;
  std::string seconds;
  std::string text;
};

TEST(LineDerived, ValuesFollowTheRoundTrip) {
  const std::string p = "direct 100.64.0.7:41641";
  // The time-outs fit 9000 ms plus eight round trips: 40 ms gives 9000 + 320 = 9320. From 500 ms
  // on the line is slow and gets at least 60000, so 8 s gives 9000 + 64000 = 73000, and 12 s would
  // give 105000 but stops at 90000. Seconds are rounded to one decimal while the text cuts to
  // whole milliseconds, so 1234567 us reads as "1.2 s" and as 1234 ms.
  const DerivedCase cases[] = {
      {0ms, "no network", false, "/timeout:9000", "?", p + ", desktop port: no network"},
      {40ms, "", false, "/timeout:9320", "0.0 s", p + ", desktop port answers in 40 ms"},
      {400ms, "", false, "/timeout:12200", "0.4 s", p + ", desktop port answers in 400 ms"},
      {499ms, "", false, "/timeout:12992", "0.5 s", p + ", desktop port answers in 499 ms"},
      {500ms, "", true, "/timeout:60000", "0.5 s", p + ", desktop port answers in 500 ms"},
      {1234567us, "", true, "/timeout:60000", "1.2 s", p + ", desktop port answers in 1234 ms"},
      {8s, "", true, "/timeout:73000", "8.0 s", p + ", desktop port answers in 8000 ms"},
      {12s, "", true, "/timeout:90000", "12.0 s", p + ", desktop port answers in 12000 ms"},
      {10s, "dial tcp: i/o timeout", true, "/timeout:89000", "> 10 s",
       p + ", desktop port: no answer in 10000 ms (dial tcp: i/o timeout): treated as a very slow line"},
  };
  for (const auto& c : cases) {
    // An error with a round trip of zero means that nothing was measured and gives "?". An error
    // with a time above zero means that the whole wait passed unanswered and gives "> 10 s".
    Line line{p, c.rtt, c.err};
    SCOPED_TRACE(line.String());
    EXPECT_EQ(line.Slow(), c.slow);
    EXPECT_EQ(line.DesktopTimeoutArg(), c.timeoutArg);
    EXPECT_EQ(line.Seconds(), c.seconds);
    EXPECT_EQ(line.String(), c.text);
  }
}

TEST(LineDerived, PatienceAddsEightRoundTripsUpToNinetySeconds) {
  struct {
    Duration rtt, base, want;
  } cases[] = {
      {0ms, 4s, 4s},      {-5ms, 4s, 4s}, {200ms, 4s, 5600ms},     {1s, 4s, 12s},
      {10750ms, 4s, 90s}, {11s, 4s, 90s}, {100ms, 1500ms, 2300ms}, {12s, 9s, 90s},
  };
  for (const auto& c : cases) {
    Line line{"unknown", c.rtt, ""};
    EXPECT_EQ(line.Patience(c.base), c.want) << c.rtt.count();
  }
}

class MeasureLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so parallel runs do not collide; localPort then
    // tells which one it was. If listening fails, the ASSERT keeps the test body from running.
    auto l = listenTcp("127.0.0.1:0");
    ASSERT_TRUE(l.ok()) << l.error().text();
    listener = std::move(l).value();
    desktop = fmt::format("127.0.0.1:{}", localPort(listener));
  }
  std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
  Socket listener;  // connections complete in its backlog, no accept needed
  std::string desktop;
  // Being a member, it takes effect before SetUp and lasts until the test object is destroyed, so
  // a value set in the shell that runs the tests cannot replace the measurements.
  ImposedRtt noImposed{nullptr};
};

TEST_F(MeasureLineTest, WithoutNodeThereIsNoNetwork) {
  Line line = MeasureLine(nullptr, "pc-1", 1s);
  EXPECT_EQ(line, (Line{"unknown", 0ns, "no network"}));
  EXPECT_EQ(line.String(), "unknown, desktop port: no network");
}

TEST_F(MeasureLineTest, PathComesFromThePeerOfThatShortName) {
  // The four peers differ in where the name is found and what the path is. The second has no DNS
  // name and is found by the first label of its host name, in any case; the third is found by DNS
  // name although its host name differs, and has neither address nor relay.
  auto direct = peer("pc-1.office.mesh.", "PC-1", {"tag:machine"});
  direct.curAddr = "192.168.1.20:41641";
  auto relayed = peer("", "Draw-PC.local", {"tag:machine"});
  relayed.relay = "fra";
  auto waiting = peer("pc-3.office.mesh.", "whatever", {"tag:machine"});
  auto other = peer("pc-4.office.mesh.", "pc-4", {"tag:machine"});
  other.curAddr = "10.0.0.4:41641";
  node->setPeers({direct, relayed, waiting, other});
  struct {
    std::string name, path;
  } cases[] = {
      {"PC-1", "direct 192.168.1.20:41641"},
      {"draw-pc", "relay fra"},
      {"pc-3", "no connection yet"},
      {"pc-9", "unknown"},
  };
  for (const auto& c : cases) {
    // Routed under the lower-cased name because that is the name dialled. pc-9 gets a route but
    // has no peer, which shows that an unknown path does not stop the measurement.
    node->route(toLower(c.name), 3389, desktop);
    Line line = MeasureLine(node, c.name, 2s);
    EXPECT_EQ(line.Path, c.path) << c.name;
    EXPECT_TRUE(line.Err.empty()) << line.Err;
    EXPECT_GE(line.RTT, 1ms);
  }
}

TEST_F(MeasureLineTest, MeasuresTheDesktopPortOfTheLowerCasedName) {
  node->route("pc-2", 3389, desktop);
  Line line = MeasureLine(node, "PC-2", 2s);
  EXPECT_TRUE(line.Err.empty()) << line.Err;
  EXPECT_EQ(node->dialed(), std::vector<std::string>{"pc-2:3389"});
}

TEST_F(MeasureLineTest, StatusFailureLeavesUnknownButStillMeasures) {
  for (bool startFails : {true, false}) {
    // Both switches are set in each round, so exactly one of the two steps fails: first starting
    // the node, then asking its status.
    node->setStartFails(startFails);
    node->setStatusFails(!startFails);
    node->route("pc-1", 3389, desktop);
    Line line = MeasureLine(node, "pc-1", 2s);
    EXPECT_EQ(line.Path, "unknown");
    EXPECT_TRUE(line.Err.empty()) << line.Err;
    EXPECT_GT(line.RTT, 0ns);
  }
}

TEST_F(MeasureLineTest, AnInstantConnectionStillTakesOneMillisecond) {
  FakeTime time;  // never moves during the dial
  node->route("pc-1", 3389, desktop);
  Line line = MeasureLine(node, "pc-1", 2s, time.clock());
  // The clock shows no time passing, so the raw result is zero and is raised to 1 ms. Zero is kept
  // for a line that was not measured.
  EXPECT_EQ(line.RTT, 1ms);
  EXPECT_FALSE(line.Slow());
}

TEST_F(MeasureLineTest, ARefusalMeasuresNothing) {
  // Listening and then closing yields a port that was free a moment ago and has no listener, so
  // the dial is refused at once.
  auto closed = listenTcp("127.0.0.1:0");
  ASSERT_TRUE(closed.ok());
  std::string addr = fmt::format("127.0.0.1:{}", localPort(*closed));
  closed->close();
  node->route("pc-1", 3389, addr);
  Line line = MeasureLine(node, "pc-1", 2s);
  EXPECT_EQ(line.RTT, 0ns);
  ASSERT_FALSE(line.Err.empty());
  EXPECT_NE(line.Err.find("refused"), std::string::npos) << line.Err;
  EXPECT_EQ(line.Seconds(), "?");
  EXPECT_EQ(line.DesktopTimeoutArg(), "/timeout:9000");
  EXPECT_EQ(line.String(), "unknown, desktop port: " + line.Err);
}

TEST_F(MeasureLineTest, ATimeOutCountsAsTheWholeLimit) {
  FakeTime time;
  node->onDial([&](const std::string&, int, Deadline) -> Result<Socket> {
    // The clock moves during the dial by the full limit of 10 s, without a real wait. Time used up
    // to the limit becomes the round trip, and the error stays beside it.
    time.advance(10s);
    return Error("dial tcp 100.64.0.2:3389: i/o timeout");
  });
  Line line = MeasureLine(node, "pc-1", 10s, time.clock());
  EXPECT_EQ(line.RTT, 10s);
  EXPECT_TRUE(line.Slow());
  EXPECT_EQ(line.Seconds(), "> 10 s");
  EXPECT_EQ(line.String(),
            "unknown, desktop port: no answer in 10000 ms (dial tcp 100.64.0.2:3389: i/o timeout): "
            "treated as a very slow line");
}

TEST_F(MeasureLineTest, AnEarlyFailureIsNotATimeOut) {
  FakeTime time;
  node->onDial([&](const std::string&, int, Deadline) -> Result<Socket> {
    // One millisecond short of the 10 s limit, so the failure is reported with a round trip of
    // zero and not as a slow line.
    time.advance(9999ms);
    return Error("connection reset");
  });
  Line line = MeasureLine(node, "pc-1", 10s, time.clock());
  EXPECT_EQ(line.RTT, 0ns);
  EXPECT_EQ(line.Err, "connection reset");
}

TEST(ImposedLine, AWholeNumberAboveZeroReplacesTheMeasurement) {
  ImposedRtt env("900");
  auto node = std::make_shared<FakeNode>();
  // The imposed value is used before the node is looked at: with no node the result is the same as
  // with one, and the dial count stays at zero. 900 ms is above the slow mark, hence the 60000.
  for (const auto& n : {std::shared_ptr<FakeNode>(), node}) {
    Line line = MeasureLine(n, "pc-1", 10s);
    EXPECT_EQ(line, (Line{"trial", 900ms, ""}));
    EXPECT_TRUE(line.Slow());
    EXPECT_EQ(line.DesktopTimeoutArg(), "/timeout:60000");
    EXPECT_EQ(LineCache().LineTo(n, "imposed-pc"), (Line{"trial", 900ms, ""}));
  }
  EXPECT_EQ(node->dials, 0);
}

TEST(ImposedLine, OtherValuesAreIgnored) {
  // The whole text must be a number, with no space before it and nothing after it. With no node to
  // dial, "no network" shows that the value was passed over.
  for (const char* v : {"0", "-900", "abc", "9x", "", " 900", "1.5"}) {
    ImposedRtt env(v);
    Line line = MeasureLine(nullptr, "pc-1", 1s);
    EXPECT_EQ(line.Path, "unknown") << '"' << v << '"';
    EXPECT_EQ(line.Err, "no network");
  }
}

class LineCacheTest : public MeasureLineTest {
 protected:
  LineCache cache;
};

TEST_F(LineCacheTest, AnAnsweredLineIsKeptForAMinute) {
  FakeTime time;
  time.advance(1000h);
  node->route("cache-pc", 3389, desktop);
  Line first = cache.LineTo(node, "Cache-PC", time.clock());
  EXPECT_TRUE(first.Err.empty()) << first.Err;
  EXPECT_EQ(node->dials, 1);
  time.advance(59s);
  // The clock stands still during each dial, so any fresh measurement would also give 1 ms and an
  // equal Line. Only the dial count tells a kept line from a new one.
  EXPECT_EQ(cache.LineTo(node, "cache-pc", time.clock()), first);
  EXPECT_EQ(node->dials, 1);
  // 59 + 2 = 61 s since the first measurement, so it is too old and the port is dialled again. The
  // different spellings of the name share one entry.
  time.advance(2s);
  (void)cache.LineTo(node, "cache-pc", time.clock());
  EXPECT_EQ(node->dials, 2);
  // The new measurement starts its own minute.
  time.advance(59s);
  (void)cache.LineTo(node, "CACHE-PC", time.clock());
  EXPECT_EQ(node->dials, 2);
}

TEST_F(LineCacheTest, FailuresAndTimeOutsAreMeasuredEachTime) {
  FakeTime time;
  time.advance(1000h);
  node->onDial([&](const std::string& name, int, Deadline) -> Result<Socket> {
    if (name == "timeout-pc") time.advance(10s);
    return Error("dial tcp: no answer");
  });
  for (const char* name : {"refusing-pc", "timeout-pc"}) {
    // The node counts dials across both names, so each name is judged by the difference. Two calls
    // must add two dials, since keeping a failure would hide a PC that has just come up.
    int before = node->dials;
    Line a = cache.LineTo(node, name, time.clock());
    Line b = cache.LineTo(node, name, time.clock());
    EXPECT_FALSE(a.Err.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(node->dials - before, 2) << name;
  }
}

TEST_F(LineCacheTest, EachCacheKeepsItsOwnLines) {
  FakeTime time;
  time.advance(1000h);
  node->route("cache-pc", 3389, desktop);
  Line first = cache.LineTo(node, "cache-pc", time.clock());
  EXPECT_EQ(cache.LineTo(node, "cache-pc", time.clock()), first);
  EXPECT_EQ(node->dials, 1);
  LineCache other;
  (void)other.LineTo(node, "cache-pc", time.clock());
  EXPECT_EQ(node->dials, 2) << "another app's cache has not measured this PC yet";
}

TEST_F(LineCacheTest, WithoutNodeNothingIsMeasured) {
  EXPECT_EQ(cache.LineTo(nullptr, "pc-1"), (Line{"unknown", 0ns, "no network"}));
}

TEST_F(LineCacheTest, PathToMeasuresAfresh) {
  auto p = peer("path-pc.office.mesh.", "path-pc", {"tag:machine"});
  p.curAddr = "10.1.1.1:41641";
  node->setPeers({p});
  node->route("path-pc", 3389, desktop);
  // No clock is passed, so the time is a real one and only the text around the number can be
  // checked.
  std::string first = PathTo(node, "PATH-PC");
  EXPECT_TRUE(first.starts_with("direct 10.1.1.1:41641, desktop port answers in ")) << first;
  EXPECT_TRUE(first.ends_with(" ms")) << first;
  (void)PathTo(node, "path-pc");
  EXPECT_EQ(node->dials, 2);
}

}  // namespace
}  // namespace tvx::linknet
