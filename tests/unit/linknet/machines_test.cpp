#include "linknet/machines.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include <fmt/format.h>

#include "support/fake_node.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using testing::FakeNode;
using testing::peer;

std::vector<std::string> names(const std::vector<Machine>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.Name);
  return out;
}

// The tag must match in full and in case, so "tag:machines" and "tag:Machine" do not count, while
// further tags do no harm. A peer that is off line stays in the list with its flag false.
TEST(Machines, OnlyPeersTaggedExactlyAsMachines) {
  auto node = std::make_shared<FakeNode>();
  node->setPeers({
      peer("both.office.mesh.", "both", {"tag:server", "tag:machine"}),
      peer("plural.office.mesh.", "plural", {"tag:machines"}),
      peer("capital.office.mesh.", "capital", {"tag:Machine"}),
      peer("untagged.office.mesh.", "untagged", {}),
      peer("off.office.mesh.", "off", {"tag:machine"}, false),
  });
  auto list = Machines(node, "");
  EXPECT_EQ(list, (std::vector<Machine>{{"both", true, "", ""}, {"off", false, "", ""}}));
}

TEST(Machines, NamesComeFromTheMeshNameInByteOrder) {
  auto node = std::make_shared<FakeNode>();
  node->setPeers({
      peer("PC-2.office.mesh.", "ignored-host", {"tag:machine"}),
      peer("pc-10.office.mesh.", "pc-10", {"tag:machine"}),
      peer("", "Draw-PC.local", {"tag:machine"}),
      peer("studio", "", {"tag:machine"}),
      peer("pc-10.office.mesh.", "another", {"tag:machine"}),
  });
  // "PC-2.office.mesh." becomes "pc-2", and the host name is used only for the peer with an empty
  // mesh name, where "Draw-PC.local" gives "draw-pc". Two peers of one name both stay. In byte
  // order "pc-10" precedes "pc-2", because '1' sorts before '2'.
  EXPECT_EQ(names(Machines(node, "")), (std::vector<std::string>{"draw-pc", "pc-10", "pc-10", "pc-2", "studio"}));
}

TEST(Machines, LeavesOutThisComputer) {
  auto node = std::make_shared<FakeNode>();
  node->setPeers({peer("draw-pc.office.mesh.", "", {"tag:machine"}), peer("pc-1.office.mesh.", "", {"tag:machine"})});
  // The own host name goes through the same reduction as the peers: "Draw-PC.local" turns into
  // "draw-pc" and so removes that entry. An empty name removes nothing.
  EXPECT_EQ(names(Machines(node, "Draw-PC.local")), std::vector<std::string>{"pc-1"});
  EXPECT_EQ(names(Machines(node, "")), (std::vector<std::string>{"draw-pc", "pc-1"}));
}

TEST(Machines, EmptyWhenTheNodeCannotAnswer) {
  auto node = std::make_shared<FakeNode>();
  node->setPeers({peer("pc-1.office.mesh.", "", {"tag:machine"})});
  EXPECT_TRUE(Machines(nullptr, "").empty());
  node->setStartFails(true);
  EXPECT_TRUE(Machines(node, "").empty());
  node->setStartFails(false);
  node->setStatusFails(true);
  EXPECT_TRUE(Machines(node, "").empty());
  node->setStatusFails(false);
  // The same peer shows up once the failures are switched off, so the empty lists above came from
  // the failures and not from a peer that would not have been listed.
  EXPECT_EQ(Machines(node, "").size(), 1u);
}

TEST(WithoutSelf, DropsEveryEntryOfTheHostNamesFirstLabel) {
  std::vector<Machine> list{
      {"pc-1", true, "", ""}, {"Draw-PC", true, "", ""}, {"draw-pc", false, "", ""}, {"draw-pc-2", true, "", ""}};
  // The host name is trimmed, cut at its first dot and compared without case, so it drops both
  // spellings of draw-pc. The whole label has to match, which keeps draw-pc-2. A host with an
  // empty first label, such as ".local", drops nothing.
  struct {
    std::string host;
    std::vector<std::string> want;
  } cases[] = {
      {"draw-pc.local", {"pc-1", "draw-pc-2"}},
      {"  DRAW-PC\n", {"pc-1", "draw-pc-2"}},
      {"", {"pc-1", "Draw-PC", "draw-pc", "draw-pc-2"}},
      {"   ", {"pc-1", "Draw-PC", "draw-pc", "draw-pc-2"}},
      {".local", {"pc-1", "Draw-PC", "draw-pc", "draw-pc-2"}},
      {"laptop", {"pc-1", "Draw-PC", "draw-pc", "draw-pc-2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(WithoutSelf(list, c.host)), c.want) << '"' << c.host << '"';
}

TEST(ParsePresence, Answers) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
  // Headers are optional, but an answer that has them needs the blank line before its body. Member
  // names match without case, as "State" shows, while the state itself must be spelled exactly, as
  // "Console" shows. A rejected answer has to leave state and user empty.
  struct {
    std::string bytes;
    bool ok;
    std::string state, user;
  } cases[] = {
      {head + R"({"state":"console","user":"user1"})", true, "console", "user1"},
      {R"({"state":"console","user":"user1"})", true, "console", "user1"},
      {"\n  " + std::string(R"({"state":"remote","user":"Anna Rossi"})") + " \r\n", true, "remote", "Anna Rossi"},
      {head + R"({"state":"nobody"})", true, "nobody", ""},
      {R"({"state":"locked","user":"x","extra":[1,2]})", true, "locked", "x"},
      {R"({"state":"away","user":null})", true, "away", ""},
      {R"({"State":"away","User":"bo"})", true, "away", "bo"},
      // Only the first blank line ends the headers; the rest is the body.
      {"HTTP/1.0 200 OK\r\n\r\n" + std::string(R"({"state":"away"})") + "\r\n\r\n", true, "away", ""},
      {R"({"state":"Console","user":"u"})", false, "", ""},
      {R"({"state":"busy","user":"u"})", false, "", ""},
      {R"({"user":"u"})", false, "", ""},
      {R"({"state":7})", false, "", ""},
      // A member of another type is no presence at all, not an unknown user.
      {R"({"state":"console","user":5})", false, "", ""},
      {R"({"state":"console","user":true})", false, "", ""},
      {R"({"state":"console","user":{"name":"bo"}})", false, "", ""},
      {R"({"state":["console"],"user":"bo"})", false, "", ""},
      // Bytes that are not UTF-8 in the user's name are replaced; the answer still counts.
      {R"({"state":"console","user":"Jos)" "\xe9" R"( M)" "\xfc" R"(ller"})", true, "console",
       "Jos\uFFFD M\uFFFDller"},
      {head + R"({"state":"remote","user":"a)" "\xc3" R"("})", true, "remote", "a\uFFFD"},
      {R"({"state":"console)" "\xe9" R"("})", false, "", ""},
      {R"(["console"])", false, "", ""},
      {R"("console")", false, "", ""},
      {R"({"state":"console"}{"state":"away"})", false, "", ""},
      {head + "<html>busy</html>", false, "", ""},
      {head, false, "", ""},
      {"", false, "", ""},
      {"HTTP/1.0 200 OK\r\n" + std::string(R"({"state":"console"})"), false, "", ""},
  };
  for (const auto& c : cases) {
    auto a = ParsePresence(c.bytes);
    EXPECT_EQ(a.ok, c.ok) << c.bytes;
    EXPECT_EQ(a.state, c.state) << c.bytes;
    EXPECT_EQ(a.user, c.user) << c.bytes;
  }
}

// A presence port that answers with fixed bytes, then closes or keeps the connection open.
class PresenceServer {
 public:
  // The listener is open before the constructor returns, so a client can connect at once even if
  // the thread has not reached accept. The thread serves a single connection, so a test that asks
  // twice needs a second server.
  PresenceServer(std::string answer, bool hold) : answer_(std::move(answer)), hold_(hold) {
    auto l = listenTcp("127.0.0.1:0");
    if (!l.ok()) throw std::runtime_error(l.error().text());
    listener_ = std::move(l).value();
    address = fmt::format("127.0.0.1:{}", localPort(listener_));
    thread_ = std::thread([this] {
      int fd = ::accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) return;
      Socket s(fd);
      char buf[512];
      long n = s.read(buf, sizeof buf);
      if (n > 0) request.assign(buf, static_cast<std::size_t>(n));
      (void)s.writeAll(answer_);
      // Keeps the accepted socket open until the destructor sets the event, so the client sees no
      // end of stream before its own limit.
      if (hold_) done_.wait();
    });
  }
  // Setting the event frees a thread that holds its connection, and shutting the listener down
  // wakes one that is still in accept because no client came. Without both steps the join could
  // wait for good.
  ~PresenceServer() {
    done_.set();
    listener_.shutdownBoth();
    thread_.join();
  }
  std::string address;
  // Filled by the server thread before it sends the answer, so it is ready for a test once WhoIsIn
  // has returned that answer.
  std::string request;

 private:
  std::string answer_;
  bool hold_;
  Event done_;
  Socket listener_;
  std::thread thread_;
};

// The presence port of the PC asked for by any case of its name, and the answer as it is read.
TEST(WhoIsIn, AsksThePresencePortAndParsesTheAnswer) {
  struct Case {
    const char* what;
    const char* name;
    std::string answer;
    const char* state;
    const char* user;
  } cases[] = {
      {"an answer", "PC-1", "HTTP/1.0 200 OK\r\n\r\n{\"state\":\"console\",\"user\":\"user1\"}", "console", "user1"},
      // A PC whose program writes its user's name in Latin-1 still tells who works on it.
      {"a Latin-1 user name", "pc-1", "HTTP/1.0 200 OK\r\n\r\n{\"state\":\"remote\",\"user\":\"Jos\xe9\"}", "remote",
       "Jos\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PresenceServer pc(c.answer, false);
    auto node = std::make_shared<FakeNode>();
    node->route("pc-1", 8770, pc.address);
    auto [state, user, ok] = WhoIsIn(node, c.name, 3s);
    EXPECT_TRUE(ok);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(node->dialed(), std::vector<std::string>{"pc-1:8770"});
  }
}

TEST(WhoIsIn, SendsTheRequestWithoutWaiting) {
  auto node = std::make_shared<FakeNode>();
  std::string request;
  {
    // The server answers without any headers, and the name is given in mixed case to show that the
    // Host line carries the lower-case form.
    PresenceServer pc("{\"state\":\"away\"}", false);
    node->route("pc-1", 8770, pc.address);
    EXPECT_TRUE(WhoIsIn(node, "Pc-1", 3s).ok);
    request = pc.request;
  }
  EXPECT_EQ(request, "GET / HTTP/1.0\r\nHost: pc-1\r\n\r\n");
}

TEST(WhoIsIn, APCThatKeepsTheConnectionOpenIsReadUntilTheLimit) {
  PresenceServer pc("HTTP/1.0 200 OK\r\n\r\n{\"state\":\"remote\",\"user\":\"bo\"}", true);
  auto node = std::make_shared<FakeNode>();
  node->route("pc-1", 8770, pc.address);
  // The end of the stream does not come here, so reading stops at 300 ms. What has arrived by then
  // is still parsed and counts.
  auto a = WhoIsIn(node, "pc-1", 300ms);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.user, "bo");
}

TEST(WhoIsIn, AnAnswerIsCutAt64KiB) {
  // The object closes after the cut, so only an answer read past the limit would parse.
  std::string body = "{\"state\":\"console\",\"user\":\"" + std::string(70000, 'u') + "\"}";
  // The text before the name is 27 bytes and the text after it 2, so this body has 27 + 65506 + 2
  // = 65535 bytes, one below the limit. The body above has 70029 and loses its closing quote and
  // brace to the cut.
  std::string cutInside = "{\"state\":\"console\",\"user\":\"" + std::string(65536 - 30, 'u') + "\"}";
  ASSERT_LT(cutInside.size(), 65536u);
  auto node = std::make_shared<FakeNode>();
  {
    PresenceServer pc(body, false);
    node->route("pc-1", 8770, pc.address);
    EXPECT_FALSE(WhoIsIn(node, "pc-1", 3s).ok);
  }
  {
    PresenceServer pc(cutInside, false);
    node->route("pc-1", 8770, pc.address);
    auto a = WhoIsIn(node, "pc-1", 3s);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.user.size(), 65536u - 30);
  }
}

TEST(WhoIsIn, ANameThatWouldAddLinesToTheRequestIsNeverSent) {
  for (const std::string& name : {std::string("pc\r\nx-evil: 1"), std::string("pc\nx"), std::string("pc\0x", 4),
                                 std::string("pc\x7f")}) {
    PresenceServer pc("{\"state\":\"away\"}", false);
    auto node = std::make_shared<FakeNode>();
    // The route exists for this very name, so a failure cannot come from an unreachable port. The
    // empty dial list then shows that the name was refused before a connection was tried.
    node->route(name, 8770, pc.address);
    EXPECT_FALSE(WhoIsIn(node, name, 1s).ok);
    EXPECT_TRUE(node->dialed().empty());
  }
}

TEST(WhoIsIn, NotOkWhenThePresencePortCannotBeReached) {
  auto node = std::make_shared<FakeNode>();
  EXPECT_FALSE(WhoIsIn(node, "pc-1", 1s).ok);
  EXPECT_FALSE(WhoIsIn(nullptr, "pc-1", 1s).ok);
}

// What one run of reach did, attempt by attempt. limits and startedAt grow together, so the same
// index in both means the same attempt.
struct ReachRun {
  std::vector<Duration> limits;     // the time each attempt was given
  std::vector<Duration> startedAt;  // since the start
  bool result = false;
};

// Runs reach on the fake clock and records each attempt before handing it on. The number given to
// attempt is the size after the push, so the first one is 1. Time moves only when reach sleeps or
// the attempt advances it.
ReachRun runReach(FakeTime& time, Duration total, Duration first, const std::function<bool(int, Duration)>& attempt) {
  ReachRun run;
  auto origin = time.clock()();
  bool result = reach(
      [&](Duration t) {
        run.limits.push_back(t);
        run.startedAt.push_back(time.clock()() - origin);
        return attempt(static_cast<int>(run.limits.size()), t);
      },
      total, first, time.clock(), time.sleeper());
  run.result = result;
  return run;
}

TEST(Reach, FailingAttemptsAreRepeated700msApartUntilTheEnd) {
  FakeTime time;
  auto run = runReach(time, 11s, 2s, [](int, Duration) { return false; });
  EXPECT_FALSE(run.result);
  // 0, 0.7, ... 10.5 s are before the end; the attempt at 11.2 s comes after the last sleep.
  ASSERT_EQ(run.startedAt.size(), 17u);
  for (std::size_t i = 0; i < run.startedAt.size(); i++) EXPECT_EQ(run.startedAt[i], i * 700ms);
  EXPECT_EQ(time.slept(), 16 * 700ms);
  // Each limit is 1.6 times the one before: 2 s, 3.2 s, 5.12 s, 8.192 s.
  EXPECT_EQ(run.limits[0], 2s);
  EXPECT_EQ(run.limits[1], 3200ms);
  EXPECT_EQ(run.limits[2], 5120ms);
  EXPECT_EQ(run.limits[3], 8192ms);
}

TEST(Reach, AnAttemptStartedBeforeTheEndMayFinishAfterIt) {
  FakeTime time;
  auto run = runReach(time, 11s, 2s, [&](int, Duration t) {
    time.advance(t);  // each one times out
    return false;
  });
  EXPECT_FALSE(run.result);
  // The first attempt takes 2 s and the pause 0.7 s, so the second starts at 2.7 s. It takes 3.2
  // s, and after another pause the third starts at 6.6 s. That one takes 5.12 s and ends at 11.72
  // s, past the 11 s, so no pause follows.
  EXPECT_EQ(run.startedAt, (std::vector<Duration>{0s, 2700ms, 6600ms}));
  EXPECT_EQ(time.clock()() - std::chrono::steady_clock::time_point{}, 11720ms);
}

TEST(Reach, StopsAtTheFirstSuccess) {
  FakeTime time;
  auto run = runReach(time, 11s, 2s, [](int n, Duration) { return n == 3; });
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.limits.size(), 3u);
  // Two pauses of 700 ms lie between three attempts, and none comes after the success.
  EXPECT_EQ(time.slept(), 1400ms);
}

TEST(Reach, TimesGrowInWholeNanosecondsRoundedDown) {
  FakeTime time;
  auto run = runReach(time, 2s, 7ns, [](int, Duration) { return false; });
  ASSERT_GE(run.limits.size(), 4u);
  // Each step rounds down and the next one starts from the rounded value: 7 gives 11.2, so 11; 11
  // gives 17.6, so 17; 17 gives 27.2, so 27. Rounding only at the end would make the last one 28.
  EXPECT_EQ(run.limits[0], 7ns);
  EXPECT_EQ(run.limits[1], 11ns);
  EXPECT_EQ(run.limits[2], 17ns);
  EXPECT_EQ(run.limits[3], 27ns);
}

// Growing 2 s by 1.6 each time leaves the range of a signed 64-bit count of nanoseconds after
// about 48 steps. This run makes far more attempts than that, so the growth has to stop somewhere.
TEST(Reach, AVeryLongTotalNeverTurnsTheAttemptTimeNegative) {
  FakeTime time;
  auto run = runReach(time, 24h, 2s, [](int, Duration) { return false; });
  ASSERT_GT(run.limits.size(), 100u);
  for (auto t : run.limits) ASSERT_GT(t, 0ns);
}

TEST(ReachableFor, TellsWhetherThePortOpens) {
  auto listener = listenTcp("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  auto node = std::make_shared<FakeNode>();
  node->route("pc-1", 3389, fmt::format("127.0.0.1:{}", localPort(*listener)));
  // Nothing accepts here, but the kernel completes connections to a listening socket by itself,
  // which is enough for the port to count as open.
  EXPECT_TRUE(ReachableFor(node, "PC-1", 3389, 11s, 2s));
  EXPECT_EQ(node->dialed(), std::vector<std::string>{"pc-1:3389"});
  EXPECT_FALSE(ReachableFor(node, "pc-2", 3389, 1ms, 1ms));
  EXPECT_FALSE(ReachableFor(nullptr, "pc-1", 3389, 1ms, 1ms));
}

}  // namespace
}  // namespace tvx::linknet
