// The dock socket with real sockets: the request grammar, the answers, the socket file and its
// mode, a stale file of a dead app, a live app's socket, bad and hostile lines, and the desktop
// requests' waits on shortened timing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/dock_request.h"
#include "app/dock_socket.h"
#include "app/request_desktop.h"
#include "core/files.h"
#include "launcher/launcher.h"
#include "unit/support/log_capture.h"
#include "support/temp_dir.h"
#include "support/dock_talk.h"

namespace tvx::app {
namespace {

using namespace std::chrono_literals;
using testing::modeOf;
using testing::TempDir;

TEST(DockRequest, GrammarAndAnswers) {
  std::vector<std::string> asked;
  // Records each name that gets through the grammar, so the check after the loop also proves that
  // no refused line reached the callback.
  auto serve = [&](const std::string& pc) {
    asked.push_back(pc);
    return pid_t{4242};
  };
  struct Case {
    std::string line, answer;
  };
  // The two rows with a zero byte give their length, 13, because a string built from a plain
  // literal would end at that byte. In the first of them \000 is the whole octal escape and the 1
  // after it is a character of its own.
  for (const auto& c : std::vector<Case>{
           {"desktop PC1\n", "open 4242"},
           {"  desktop \t pc2  \r\n", "open 4242"},
           {"desktop studio-pc", "open 4242"},
           {"desktop\n", "bad request"},
           {"desktop pc1 pc2\n", "bad request"},
           {"Desktop pc1\n", "bad request"},
           {"DESKTOP pc1\n", "bad request"},
           {"\n", "bad request"},
           {"", "bad request"},
           {"open pc1\n", "bad request"},
           {"desktop ../x\n", "bad request"},
           {"desktop pc.1\n", "bad request"},
           {"desktop p\"c\n", "bad request"},
           {"desktop pé\n", "bad request"},
           {std::string("desktop pc\0001\n", 13), "bad request"},
           {std::string("desktop\0 pc1\n", 13), "bad request"},
           {"desktop " + std::string(64, 'a') + "\n", "bad request"},
       }) {
    EXPECT_EQ(dockRequest(c.line, serve), c.answer) << c.line;
  }
  // Three rows are accepted, so three calls are expected, with PC1 handed over in lower case.
  EXPECT_EQ(asked, (std::vector<std::string>{"pc1", "pc2", "studio-pc"}));
}

struct Served {
  // The listener calls answer() while the test's thread is busy talking to the socket, so the list
  // is written and read under this lock.
  std::mutex mu;
  std::vector<std::string> pcs;
  pid_t answer(const std::string& pc) {
    std::lock_guard lock(mu);
    pcs.push_back(pc);
    return 777;
  }
};

TEST(DockSocket, AnswersOneLinePerConnectionOnAPrivateSocket) {
  // Locals are destroyed in reverse order: the listener goes first, while the record its callback
  // writes to and the folder of its socket still exist.
  TempDir dir;
  Served served;
  DockListener dock([&](const std::string& pc) { return served.answer(pc); }, dir / "app.sock");
  dock.listenDock();
  // Listening starts in the background. A client that connects before this returns true could find
  // no socket file yet.
  ASSERT_TRUE(dock.waitListening(5s));
  EXPECT_EQ(modeOf(dir / "app.sock"), 0600u);
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", "desktop PC1\n"), "open 777\n");
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", "desktop pc1 extra\n"), "bad request\n");
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", ""), "bad request\n");
  // Over-long and binary lines, then the socket still serves.
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", std::string(10000, 'x') + "\n"), "bad request\n");
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", "desktop " + std::string(5000, 'a') + "\n"), "bad request\n");
  std::string binary;
  // 37 shares no factor with 256, so the first 256 bytes take every value once: a zero byte comes
  // first and a newline stands at index 194. The line is therefore refused for its bytes, not for
  // a missing end.
  for (int i = 0; i < 600; ++i) binary.push_back(static_cast<char>(i * 37));
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", binary), "bad request\n");
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", std::string("desktop \xff\xfe\n")), "bad request\n");
  // One connection gets one answer: the text after the first newline is neither served nor
  // refused.
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", "desktop pc2\nand more\n"), "open 777\n");
  // Declared after the listener, this guard is released before the listener's destructor runs, so
  // a callback could still take the lock while it shuts down.
  std::lock_guard lock(served.mu);
  EXPECT_EQ(served.pcs, (std::vector<std::string>{"pc1", "pc2"}));
}

TEST(DockSocket, ManyClientsAtOnceEachGetTheirAnswer) {
  TempDir dir;
  Served served;
  DockListener dock([&](const std::string& pc) { return served.answer(pc); }, dir / "app.sock");
  dock.listenDock();
  ASSERT_TRUE(dock.waitListening(5s));
  // One client that says nothing does not hold up the others.
  std::jthread silent([&] { testing::dockTalk(dir / "app.sock", "desk", false); });
  std::vector<std::jthread> clients;
  // Sixteen client threads raise this count at once, so it has to be atomic.
  std::atomic<int> good{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&, i] {
      if (testing::dockTalk(dir / "app.sock", "desktop pc" + std::to_string(i) + "\n") == "open 777\n") ++good;
    });
  }
  // Destroying a jthread joins it, so every client has its answer counted before the number is
  // compared.
  clients.clear();
  EXPECT_EQ(good, 16);
}

TEST(DockSocket, ASilentClientIsClosedAtTheLimit) {
  TempDir dir;
  Served served;
  DockListener dock([&](const std::string& pc) { return served.answer(pc); }, dir / "app.sock");
  dock.listenDock();
  ASSERT_TRUE(dock.waitListening(5s));
  auto start = std::chrono::steady_clock::now();
  // The limit covers the read and the answer together: nothing is written once it has passed.
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", "desktop pc1", false), "");
  // Only a lower bound is checked, since a busy machine may close the connection later. It rules
  // out an empty answer that came from an immediate close.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
  // Dropping the silent client must not end the listener: the same request with its newline is
  // served right after.
  EXPECT_EQ(testing::dockTalk(dir / "app.sock", "desktop pc1\n"), "open 777\n");
}

TEST(DockSocket, AStaleFileIsReplacedAndALiveSocketLeftAlone) {
  TempDir dir;
  const std::string path = dir / "app.sock";
  ASSERT_TRUE(testing::staleDockSocket(path));
  Served first;
  DockListener dock([&](const std::string& pc) { return first.answer(pc); }, path);
  dock.listenDock();
  ASSERT_TRUE(dock.waitListening(5s));
  EXPECT_EQ(testing::dockTalk(path, "desktop pc1\n"), "open 777\n");

  // A second app finds the first one answering and leaves its socket be.
  testing::LogCapture log;
  // The three listeners answer with different numbers, 777, 1 and 3, so the answer tells which of
  // them holds the path. After the second one has given up, 777 must still come back.
  DockListener second([](const std::string&) { return pid_t{1}; }, path);
  second.listenDock();
  EXPECT_FALSE(second.waitListening(5s));
  EXPECT_EQ(testing::dockTalk(path, "desktop pc1\n"), "open 777\n");
  EXPECT_NE(log.text().find("dock: another TavrixLink answers on " + path), std::string::npos);

  // A plain file in the way is replaced too.
  dock.stop();
  ::unlink(path.c_str());
  // The first listener is stopped and its path cleared before this write, so what the third one
  // finds is an ordinary file and not a socket.
  ASSERT_TRUE(files::write(path, "junk"));
  DockListener third([](const std::string&) { return pid_t{3}; }, path);
  third.listenDock();
  ASSERT_TRUE(third.waitListening(5s));
  EXPECT_EQ(testing::dockTalk(path, "desktop pc1\n"), "open 3\n");
}

TEST(DockSocket, APathTooLongIsLoggedAndNothingListens) {
  testing::LogCapture log;
  // The path has 5 + 200 + 9 = 214 characters, while the address structure of a Unix socket has
  // room for roughly a hundred.
  DockListener dock([](const std::string&) { return pid_t{1}; }, "/tmp/" + std::string(200, 'x') + "/app.sock");
  dock.listenDock();
  // A listener that cannot start has to report that to the waiting caller as false; the log line
  // then tells the reason.
  EXPECT_FALSE(dock.waitListening(5s));
  EXPECT_NE(log.text().find("dock: the socket path"), std::string::npos);
}

TEST(Launcher, AsksTheDockAndReadsTheAnswer) {
  TempDir dir;
  Served served;
  DockListener dock([&](const std::string& pc) { return served.answer(pc); }, dir / "app.sock");
  dock.listenDock();
  ASSERT_TRUE(dock.waitListening(5s));
  auto got = launcher::askDock(dir / "app.sock", "pc1");
  ASSERT_TRUE(got) << got.error().text();
  // The launcher hands back the answer without the newline that the raw talk in the tests above
  // still shows.
  EXPECT_EQ(*got, "open 777");
  EXPECT_EQ(launcher::openAnswer(*got), 777);
  EXPECT_FALSE(launcher::askDock(dir / "none.sock", "pc1").ok());
  // An answer counts only as the word "open" and a process id above zero. The last entry is a
  // number beyond 32 bits, which must be refused and not cut down to some other id.
  for (std::string bad : {"bad request", "", "open", "open 0", "open -5", "open x", "opened 5", "open 99999999999"})
    EXPECT_FALSE(launcher::openAnswer(bad)) << bad;
  // The text naming the app is trimmed first, and the program inside the bundle is started
  // directly. When nothing is left after trimming, as with "\n", the command falls back to the
  // bare name, to be found on the search path.
  EXPECT_EQ(launcher::appCommand("  /opt/TavrixLink/TavrixLink.app \n", "pc1"),
            (std::vector<std::string>{"/opt/TavrixLink/TavrixLink.app/Contents/MacOS/TavrixLink", "--desktop", "pc1"}));
  EXPECT_EQ(launcher::appCommand("\n", "pc1"), (std::vector<std::string>{"tavrixlink", "--desktop", "pc1"}));
}

// The desktop requests on a fake app, with waits of milliseconds.
struct FakeApp {
  // Guards all the fields below: the requests call the parts from their own background work while
  // a test changes or reads the same state.
  std::mutex mu;
  pid_t client = 0;
  std::string current;
  bool connected = false;
  std::vector<std::string> events;
  // Takes the lock itself, and std::mutex cannot be locked twice by one thread. The parts below
  // therefore call note() before they take the lock for their own change.
  void note(const std::string& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return events;
  }
  // The returned functions hold a pointer to this object, so it must outlive the DesktopRequests
  // built from them. The tests get that by declaring the app first.
  DesktopRequestParts parts(bool choiceTakes = true) {
    DesktopRequestParts p;
    p.desktopProcess = [this] {
      std::lock_guard lock(mu);
      return client;
    };
    p.currentPC = [this] {
      std::lock_guard lock(mu);
      return current;
    };
    p.connected = [this] {
      std::lock_guard lock(mu);
      return connected;
    };
    p.offerChoice = [this, choiceTakes](const std::string& pc) {
      note("offer " + pc);
      if (choiceTakes) {
        std::lock_guard lock(mu);
        current = pc;
      }
      return true;
    };
    p.usePC = [this](const std::string& pc) {
      note("use " + pc);
      std::lock_guard lock(mu);
      current = pc;
    };
    p.showConnecting = [this](const std::string& pc) { note("connecting " + pc); };
    p.showPage = [this] { note("page"); };
    p.clickDesktop = [this] { note("click"); };
    // The id a request answers with while no desktop process runs yet; the tests tell it from a
    // client's id such as 555.
    p.ownProcess = 100;
    p.poll = 5ms;
    // 40 polls of 5 ms make a wait of about 200 ms for the connection.
    p.connectPolls = 40;
    p.choiceGrace = 10ms;
    p.choicePolls = 4;
    p.settle = 20ms;
    return p;
  }
};

// Polls for background work for at least 400 * 5 ms = 2 s before giving up, and returns as soon as
// the condition holds.
bool eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 400; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool has(const std::vector<std::string>& v, const std::string& e) {
  return std::find(v.begin(), v.end(), e) != v.end();
}

TEST(RequestDesktop, AnOpenDesktopIsAnsweredAndAnotherPCIsOnlyLogged) {
  FakeApp app;
  app.client = 555;
  app.current = "pc1";
  DesktopRequests r(app.parts());
  testing::LogCapture log;
  EXPECT_EQ(r.requestDesktop("pc1"), 555);
  EXPECT_EQ(r.requestDesktop("pc2"), 555);
  // Leaves time for background work that should not exist; checking at once would pass even if an
  // event were on its way.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(app.seen().empty());
  // The whole list is compared, so the request for the PC already open must have logged nothing.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"dock: the desktop of PC2 was asked while the one of PC1 is open"}));
}

TEST(RequestDesktop, WithoutAPCChosenTheChoiceIsOfferedAndTheDesktopClicked) {
  FakeApp app;
  app.connected = true;
  DesktopRequests r(app.parts());
  testing::LogCapture log;
  EXPECT_EQ(r.requestDesktop("pc1"), 100);
  ASSERT_TRUE(eventually([&] { return has(app.seen(), "click"); }));
  // The exact list matters: the fake choice makes the PC current at once, so the request goes on
  // to the click without switching PCs or showing a page itself.
  EXPECT_EQ(app.seen(), (std::vector<std::string>{"offer pc1", "click"}));
  EXPECT_NE(log.text().find("dock: opening the desktop of PC1"), std::string::npos);
}

TEST(RequestDesktop, AnotherCurrentPCIsReplacedAndItsPageShown) {
  FakeApp app;
  app.connected = true;
  app.current = "pc2";
  DesktopRequests r(app.parts());
  EXPECT_EQ(r.requestDesktop("pc1"), 100);
  ASSERT_TRUE(eventually([&] { return has(app.seen(), "click"); }));
  auto seen = app.seen();
  EXPECT_TRUE(has(seen, "use pc1"));
  EXPECT_TRUE(has(seen, "connecting pc1"));
  EXPECT_TRUE(has(seen, "page"));
}

TEST(RequestDesktop, WaitsForTheConnectionAndGivesUpAfterTheLimit) {
  FakeApp app;
  {
    DesktopRequests r(app.parts());
    testing::LogCapture log;
    r.requestDesktop("pc1");
    ASSERT_TRUE(eventually([&] { return log.text().find("not connected") != std::string::npos; }));
    EXPECT_NE(log.text().find("dock: the desktop of PC1 was asked but the app is not connected"), std::string::npos);
    EXPECT_TRUE(app.seen().empty());
  }
  // Connected within the wait: it opens.
  DesktopRequests r(app.parts());
  r.requestDesktop("pc1");
  // 30 ms lies well inside the wait of about 200 ms, so the connection comes up while the request
  // is still polling.
  std::this_thread::sleep_for(30ms);
  {
    std::lock_guard lock(app.mu);
    app.connected = true;
  }
  EXPECT_TRUE(eventually([&] { return has(app.seen(), "click"); }));
}

TEST(RequestDesktop, ADesktopOpenedMeanwhileIsNotClickedAgain) {
  FakeApp app;
  app.connected = true;
  app.current = "pc2";
  auto parts = app.parts();
  // Replaces the recording version, so no "connecting" event is noted here. A client process
  // appears at this point, after the request has begun and before its click.
  parts.showConnecting = [&](const std::string&) {
    std::lock_guard lock(app.mu);
    app.client = 9;
  };
  DesktopRequests r(parts);
  r.requestDesktop("pc1");
  EXPECT_TRUE(eventually([&] { return has(app.seen(), "page"); }));
  // Three times the settle time of 20 ms, so a click that was going to happen would be in the list
  // by now.
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(has(app.seen(), "click"));
}

TEST(RequestDesktop, StoppedRequestsEndTheirWaitsAndOpenNothing) {
  FakeApp app;
  auto parts = app.parts();
  // 100000 polls of 5 ms are 500 s, so staying under the 2 s below is possible only if stop()
  // breaks into the wait.
  parts.connectPolls = 100000;
  DesktopRequests r(parts);
  r.requestDesktop("pc1");
  auto start = std::chrono::steady_clock::now();
  r.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // A request after stop() still gets the app's own id as its answer, but it starts nothing.
  EXPECT_EQ(r.requestDesktop("pc1"), 100);
  EXPECT_TRUE(app.seen().empty());
}

}  // namespace
}  // namespace tvx::app
