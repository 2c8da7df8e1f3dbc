// Node bring-up: host names, the login check, the configuration and connect's own steps, with a
// node of the test's own.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/config.h"
#include "app/connect.h"
#include "app/context.h"
#include "app/pc_choice.h"
#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "linkauth/account.h"
#include "linknet/machines.h"
#include "linknet/socket.h"
#include "platform/paths.h"
#include "support/fake_node.h"
#include "support/proc_stats.h"
#include "support/temp_dir.h"
#include "unit/support/log_capture.h"

namespace tvx::app {
namespace {

using namespace std::chrono_literals;

// An unreadable name counts as an empty one and leaves the bare prefix, so test mode then gives
// "linux--test" with two dashes.
TEST(NodeHostName, FromTheComputerName) {
  struct Case {
    std::optional<std::string> name;
    bool test;
    const char* want;
  };
  const Case cases[] = {
      {"Studio-Mac.local", false, "linux-studio-mac"},
      {"Studio-Mac.local", true, "linux-studio-mac-test"},
      {"DRAW", false, "linux-draw"},
      {"a.b.c", false, "linux-a"},
      {"", false, "linux-"},
      {std::nullopt, false, "linux-"},
      {std::nullopt, true, "linux--test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nodeHostName(c.name, c.test, "linux-"), c.want) << c.name.value_or("(unreadable)") << " " << c.test;
  }
  EXPECT_EQ(nodeHostName(std::string("Studio-Mac.local"), false, "mac-"), "mac-studio-mac");
}

// The node is named after this computer: its name up to the first dot, in lower case, after the
// build's prefix, with "-test" in test mode.
TEST(NodeHostName, OfThisComputer) {
  char buf[256] = {0};
  // One byte is held back because a name that is cut short may come without its ending zero; the
  // zeroed buffer supplies it.
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  std::string label(buf);
  label = label.substr(0, label.find('.'));
  for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string prefix = settings()->hostPrefix;
  ASSERT_FALSE(prefix.empty());
  EXPECT_EQ(nodeHostName(), prefix + label);
  // Test mode belongs to the whole process and no fixture resets it here, so it is switched off
  // again below for the tests that follow.
  setTestMode(true);
  EXPECT_EQ(nodeHostName(), prefix + label + "-test");
  setTestMode(false);
}

// Blank lines do not count, the rest are trimmed, and the third is cut at its first colon. "
// studio-pc:extra:more " gives "studio-pc", and ":x" still counts as a third line although the PC
// it names is empty.
TEST(ReadConfig, ThreeLines) {
  struct Case {
    const char* text;
    const char* url;
    const char* key;
    const char* pc;
  };
  const Case cases[] = {
      {"https://c.example\nKEY\nstudio-pc\n", "https://c.example", "KEY", "studio-pc"},
      {"  https://c.example \r\n\r\n\tKEY\r\n\n studio-pc:extra:more \nignored\n", "https://c.example", "KEY",
       "studio-pc"},
      {"u\nk\n:x", "u", "k", ""},
      {"u\nk\npc", "u", "k", "pc"},
  };
  for (const auto& c : cases) {
    auto cfg = readConfig(c.text);
    ASSERT_TRUE(cfg.ok()) << c.text;
    EXPECT_EQ(cfg->controlURL, c.url);
    EXPECT_EQ(cfg->key, c.key);
    EXPECT_EQ(cfg->defaultPC, c.pc);
  }
  // The third text has five line breaks but only "u" and "k" left once the blank lines are
  // dropped, so it is one line short.
  for (const char* text : {"", "u\nk\n", "u\n \n\r\nk\n\n", "\n\n\n\n"}) {
    auto cfg = readConfig(text);
    ASSERT_FALSE(cfg.ok()) << text;
    EXPECT_EQ(cfg.error().text(), "config: three lines are needed");
  }
}

// A node whose status answers follow a script; the last answer repeats.
class ScriptedNode : public linknet::Node {
 public:
  // The script needs at least one state, since status() computes size() - 1.
  explicit ScriptedNode(std::vector<std::string> states) : states_(std::move(states)) {}

  Status start() override {
    starts++;
    return startFails ? Status(Error("no start")) : Status();
  }
  Result<linknet::NodeStatus> status(linknet::Deadline) override {
    std::lock_guard lock(mu_);
    // With two states the calls read index 0, 1, 1 and so on, while calls_ keeps counting past the
    // end of the script.
    std::size_t i = std::min(calls_++, states_.size() - 1);
    if (states_[i] == "fail") return Error("local status: deadline exceeded");
    return linknet::NodeStatus{states_[i], {}};
  }
  Status waitUp(linknet::Deadline) override {
    waits++;
    return upError.empty() ? Status() : Status(Error(upError));
  }
  // No PC can be reached through this node, so a connect that succeeds with it shows that opening
  // the local ports needs no reachable PC.
  Result<linknet::Socket> dial(const std::string&, int, linknet::Deadline) override { return Error("no route"); }
  void close() override { closes++; }

  std::size_t calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  std::atomic<int> starts{0}, waits{0}, closes{0};
  bool startFails = false;
  std::string upError;

 private:
  std::mutex mu_;
  std::vector<std::string> states_;
  std::size_t calls_ = 0;
};

// A failed status call counts as undecided, just like "Starting". The row "Starting", "fail",
// "NeedsLogin" therefore sleeps twice, 2 x 500 ms = 1000 ms, before the third call decides. An
// undecided node is asked 20 s / 500 ms = 40 times, with a sleep after the last call as well.
TEST(NeedsLogin, AnswersByTheStateWord) {
  struct Case {
    std::vector<std::string> states;
    bool want;
    std::size_t calls;
    Duration slept;
  };
  const Case cases[] = {
      {{"Running"}, false, 1, 0ms},
      {{"NeedsLogin"}, true, 1, 0ms},
      {{"NeedsMachineAuth"}, true, 1, 0ms},
      {{"Starting", "fail", "NeedsLogin"}, true, 3, 1000ms},
      {{"NoState", "Starting", "Running"}, false, 3, 1000ms},
      // Never decided: asked every 500 ms until the limit, then false.
      {{"Starting"}, false, 40, 20s},
      {{"fail"}, false, 40, 20s},
  };
  for (const auto& c : cases) {
    FakeTime t;
    auto node = std::make_shared<ScriptedNode>(c.states);
    // The clock and the sleeper are passed in, so the sleeps can be added up and compared exactly.
    EXPECT_EQ(NeedsLogin(node, 20s, t.clock(), t.sleeper()), c.want) << c.states.back();
    EXPECT_EQ(node->calls(), c.calls) << c.states.back();
    EXPECT_EQ(t.slept(), c.slept) << c.states.back();
    EXPECT_EQ(node->starts, 1);
  }
}

TEST(NeedsLogin, NodeThatCannotStartIsNotAskedAndAnswersFalse) {
  FakeTime t;
  auto node = std::make_shared<ScriptedNode>(std::vector<std::string>{"NeedsLogin"});
  node->startFails = true;
  EXPECT_FALSE(NeedsLogin(node, 20s, t.clock(), t.sleeper()));
  EXPECT_EQ(node->calls(), 0u);
  // No node at all is answered the same way as one that cannot start.
  EXPECT_FALSE(NeedsLogin(nullptr, 20s, t.clock(), t.sleeper()));
}

// connect in a support folder of its own, on a loopback address of its own so the fixed port
// numbers do not meet other tests'.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSettings s = *settings();
    // Three lines, as readConfig wants them: control URL, key and default PC. `saved` took its
    // copy when the fixture was built, before this change, and puts it back when the fixture goes.
    s.config = "http://127.0.0.1:9/\nPREAUTH\nstudio-pc\n";
    setSettings(s);
    // Each test has its own: the listeners of a successful connect stay open for the process.
    static int round = 0;
    int pid = static_cast<int>(::getpid());
    host = fmt::format("127.{}.{}.{}", 60 + round++, (pid >> 8) & 255, pid & 255);
    setLocalDesktopPort(13389);
    log_ = std::make_unique<testing::LogCapture>();
  }
  // Resets the process-wide values that no member guards; the settings and the environment go back
  // with `saved` and `home` afterwards.
  void TearDown() override {
    log_.reset();
    setTestMode(false);
    setLocalDesktopPort(13389);
  }

  // Makes the device look as if it had joined the network before, by leaving a node state file in
  // its folder. Without it connect() ends with ErrSignedOut before it makes a node. A test that
  // wants test mode must switch it on first, because the folder differs there.
  void join() {
    std::string state = supportPath("net-person");
    ASSERT_TRUE(files::makeDirs(state, 0700));
    ASSERT_TRUE(files::write(state + "/" + linkauth::nodeStateFile, "{}"));
  }

  // connect() gets the test's node in place of a real one. Each request for a node is noted in
  // `made`, so an empty `made` proves that connect() gave up earlier.
  ConnectOptions with(std::shared_ptr<linknet::Node> node) {
    ConnectOptions o;
    o.loginLimit = 2s;
    o.upLimit = 5s;
    o.listenHost = host;
    o.makeNode = [this, node](linknet::NodeOptions no) -> Result<std::shared_ptr<linknet::Node>> {
      made.push_back(no);
      return std::shared_ptr<linknet::Node>(node);
    };
    return o;
  }

  std::string logged() { return log_->text(); }

  bool accepts(int port) { return linknet::dialTcp(host, port, std::chrono::steady_clock::now() + 2s).ok(); }

  testing::DataHome home{"tvx-connect"};
  testing::SavedSettings saved;
  std::string host;
  std::unique_ptr<testing::LogCapture> log_;
  std::vector<linknet::NodeOptions> made;
};

TEST_F(ConnectTest, ConfigurationErrorComesBeforeAnyNode) {
  BuildSettings s = *settings();
  s.config = "http://127.0.0.1:9/\nPREAUTH\n";
  setSettings(s);
  // The device has joined, so the missing third line is the only thing that can stop connect().
  join();
  auto r = connect(with(std::make_shared<ScriptedNode>(std::vector<std::string>{"Running"})));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "config: three lines are needed");
  EXPECT_TRUE(made.empty());
}

// join() is left out on purpose: there is no node state to start from. The folder must not appear
// either, as the attempt failed before any node was made.
TEST_F(ConnectTest, SignedOutDeviceGetsTheServiceErrorAndNoStateFolder) {
  auto r = connect(with(std::make_shared<ScriptedNode>(std::vector<std::string>{"Running"})));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isError(r.error(), linkauth::ErrSignedOut)) << r.error().text();
  EXPECT_TRUE(made.empty());
  EXPECT_FALSE(files::exists(supportPath("net-person")));
}

TEST_F(ConnectTest, JoinedDeviceStartsWithoutKeyAndOpensThePorts) {
  join();
  auto node = std::make_shared<ScriptedNode>(std::vector<std::string>{"Starting", "Running"});
  auto r = connect(with(node));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_GT(r->count(), 0);

  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].stateDir, supportPath("net-person"));
  EXPECT_EQ(made[0].controlURL, "http://127.0.0.1:9/");
  // The configuration does hold a key, PREAUTH, but a device that has joined starts from its
  // stored state and is given none.
  EXPECT_EQ(made[0].authKey, "");
  EXPECT_EQ(made[0].hostName, nodeHostName());
  ASSERT_TRUE(made[0].logSink);
  // The node's own log lines are dropped and must not turn up in the app's log.
  made[0].logSink("node: a line that goes nowhere");
  EXPECT_EQ(logged().find("goes nowhere"), std::string::npos);
  // The node finds its servers through the app's own lookup and uploads no logs.
  ASSERT_TRUE(made[0].resolver);
  auto local = made[0].resolver(std::chrono::steady_clock::now() + 5s, "ip4", "localhost.");
  ASSERT_TRUE(local.ok()) << local.error().text();
  EXPECT_FALSE(app()->net.nodeLibrary.logUpload());

  EXPECT_EQ(netNode(), node);
  ASSERT_NE(forwarder(), nullptr);
  // The configuration names studio-pc, yet connect() leaves the choice of a PC open.
  EXPECT_EQ(forwarder()->PC(), "");
  // The five page ports and the desktop port that SetUp() chose.
  for (int port : {8765, 8766, 8767, 8768, 8769, 13389}) EXPECT_TRUE(accepts(port)) << port;
  EXPECT_EQ(node->closes, 0);
  EXPECT_EQ(logged(), "");
}

// "NeedsLogin" from a device with stored state means that state is of no more use. It is deleted
// and the node closed, and waitUp() is not called for a node that cannot come up.
TEST_F(ConnectTest, RemovedRegistrationDropsTheStateAndAsksForANewKey) {
  join();
  auto node = std::make_shared<ScriptedNode>(std::vector<std::string>{"Starting", "NeedsLogin"});
  auto r = connect(with(node));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isError(r.error(), ErrNeedsNewKey));
  EXPECT_EQ(r.error().text(), "this device needs a new network key");
  EXPECT_FALSE(files::exists(supportPath("net-person")));
  EXPECT_EQ(node->closes, 1);
  EXPECT_EQ(node->waits, 0);
  EXPECT_EQ(netNode(), nullptr);
}

// The login check stays undecided until its limit and then answers false, so connect() goes on to
// waitUp(), and it is that error which is returned.
TEST_F(ConnectTest, NodeThatDoesNotComeUpIsClosedAndCleared) {
  join();
  auto node = std::make_shared<ScriptedNode>(std::vector<std::string>{"Starting"});
  node->upError = "the node did not come up in time";
  auto r = connect(with(node));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the node did not come up in time");
  EXPECT_EQ(node->closes, 1);
  EXPECT_EQ(netNode(), nullptr);
  EXPECT_EQ(forwarder(), nullptr);
  // A login that was only slow leaves the state for the next attempt.
  EXPECT_TRUE(files::exists(supportPath("net-person")));
}

TEST_F(ConnectTest, PagePortTakenFailsAndClosesTheNode) {
  join();
  // Holding the port for as long as `taken` is open makes connect()'s own listen on the same
  // address fail.
  auto taken = linknet::listenTcp(host + ":8765");
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  auto node = std::make_shared<ScriptedNode>(std::vector<std::string>{"Running"});
  auto r = connect(with(node));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find(host + ":8765"), std::string::npos) << r.error().text();
  EXPECT_EQ(node->closes, 1);
  EXPECT_EQ(netNode(), nullptr);
  EXPECT_EQ(forwarder(), nullptr);
  // The later ports were never opened.
  EXPECT_FALSE(accepts(8766));

  // A retry brings up one node again, not a second beside the first.
  taken->close();
  // The retry gets a node of its own, so the checks below can tell which one is in use and that
  // the first was not closed twice.
  auto again = std::make_shared<ScriptedNode>(std::vector<std::string>{"Running"});
  ASSERT_TRUE(connect(with(again)).ok());
  EXPECT_EQ(netNode(), again);
  EXPECT_EQ(node->closes, 1);
}

// The same taken port that fails a normal connect() is passed over in test mode, and the ports
// after it still open.
TEST_F(ConnectTest, PagePortTakenInTestModeIsIgnored) {
  setTestMode(true);
  join();
  auto taken = linknet::listenTcp(host + ":8765");
  ASSERT_TRUE(taken.ok());
  auto node = std::make_shared<ScriptedNode>(std::vector<std::string>{"Running"});
  auto r = connect(with(node));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // State folder and host name both carry "-test", which keeps a test run apart from the normal
  // registration.
  EXPECT_EQ(made.at(0).stateDir, home.dir.path + "/Tavrix/net-person-test");
  EXPECT_EQ(made.at(0).hostName.substr(made.at(0).hostName.size() - 5), "-test");
  EXPECT_EQ(netNode(), node);
  EXPECT_TRUE(accepts(8766));
}

// Outside test mode only 8765 has been shown to be required; with 8767 taken, connect() goes on to
// 8768 and logs nothing.
TEST_F(ConnectTest, OtherPagePortTakenIsSkippedQuietly) {
  join();
  auto taken = linknet::listenTcp(host + ":8767");
  ASSERT_TRUE(taken.ok());
  auto r = connect(with(std::make_shared<ScriptedNode>(std::vector<std::string>{"Running"})));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(accepts(8768));
  EXPECT_EQ(logged(), "");
}

TEST_F(ConnectTest, DesktopPortTakenIsLoggedAndConnectSucceeds) {
  join();
  // Must be set before connect(), which reads it when it opens the port. TearDown() puts 13389
  // back.
  setLocalDesktopPort(23389);
  auto taken = linknet::listenTcp(host + ":23389");
  ASSERT_TRUE(taken.ok());
  auto r = connect(with(std::make_shared<ScriptedNode>(std::vector<std::string>{"Running"})));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Unlike a skipped page port, this failure leaves a line in the log, with the address that was
  // taken.
  std::string log = logged();
  EXPECT_NE(log.find("desktop port: "), std::string::npos) << log;
  EXPECT_NE(log.find(host + ":23389"), std::string::npos) << log;
}

}  // namespace
}  // namespace tvx::app

namespace tvx::app {
namespace {

// The mesh may name any number of peers: the list is cut where no office goes, and probing it
// takes a few dozen threads at a time, not one per peer.
TEST_F(ConnectTest, ThePCListIsProbedAFewDozenAtATime) {
  join();
  auto node = std::make_shared<linknet::testing::FakeNode>();
  std::vector<linknet::Peer> peers;
  for (int i = 0; i < 1000; ++i) {
    // Four digits keep the names in the same order by text and by number, so the first and last
    // entries of the cut list are known.
    peers.push_back(linknet::testing::peer(fmt::format("pc-{:04}.office.mesh.", i), "x", {"tag:machine"}));
  }
  node->setPeers(peers);
  // connect() runs before the dial handler is set and the counts are taken, so the threads and
  // listeners it leaves running are part of the baseline.
  ASSERT_TRUE(connect(with(node)).ok());
  std::atomic<int> mostThreads{0};
  node->onDial([&](const std::string&, int port, linknet::Deadline) -> Result<linknet::Socket> {
    int now = testing::threadCount();
    // Raises the stored peak without a lock. If now is 20 and the peak 12, but another dial stores
    // 25 first, the exchange fails and loads 25 into `seen`, which ends the loop with 25 kept.
    for (int seen = mostThreads.load(); now > seen && !mostThreads.compare_exchange_weak(seen, now);) {
    }
    // Holding each dial for a moment makes the probes overlap; if they returned at once, the peak
    // could look low even with one thread per peer.
    std::this_thread::sleep_for(2ms);
    // Only the desktop port answers, so the check for Online below also shows that a PC without
    // presence still counts as on.
    if (port != 3389) return Error("no presence here");
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return Error("no socket");
    ::close(fds[1]);
    // The returned Socket owns this end and the other is already closed, so an end left open by
    // the probe shows up in the final descriptor count.
    return linknet::Socket(fds[0]);
  });
  const int threads = testing::threadCount();
  const int fds = testing::descriptorCount();
  auto list = probeMachines(node);
  // Of the 1000 peers the first 500 are kept, pc-0000 to pc-0499, and the rest are left out of the
  // list.
  ASSERT_EQ(list.size(), linknet::maxMachines);
  EXPECT_EQ(list.front().Name, "pc-0000");
  EXPECT_EQ(list.back().Name, "pc-0499");
  for (const auto& m : list) EXPECT_TRUE(m.Online) << m.Name;
  // The peak counts every thread of the process, so the limit is the baseline plus at most 32
  // probing at once.
  EXPECT_LE(mostThreads.load(), threads + 32);
  // Equal counts show that the probing threads had ended and their sockets were closed by the time
  // probeMachines() returned. The descriptor used for counting is in both numbers and cancels out.
  EXPECT_EQ(testing::threadCount(), threads);
  EXPECT_EQ(testing::descriptorCount(), fds);
}

}  // namespace
}  // namespace tvx::app
