// The launch against a stand-in client: a shell script that records what it was given.
#include "app/desktop_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <thread>

#include "app/connect.h"
#include "app/current_pc.h"
#include "app/desktop_click.h"
#include "app/desktop_program.h"
#include "core/files.h"
#include "platform/paths.h"
#include "core/text.h"
#include "support/temp_dir.h"
#include "unit/support/log_capture.h"

namespace tvx::app {
namespace {

using namespace std::chrono_literals;

// Records its standard input, environment and arguments, then exits as FAKE_EXIT says, after
// FAKE_SLEEP seconds, printing FAKE_PRINT. With FAKE_HOLD it becomes a sleep of that many
// seconds once it has written "holding", deaf to the termination signal with FAKE_DEAF.
constexpr const char* fakeClient = R"(#!/bin/sh
cat > "$FAKE_DIR/stdin"
printf '%s\n' "$@" > "$FAKE_DIR/argv"
env > "$FAKE_DIR/env"
[ -n "$FAKE_PRINT" ] && printf '%s\n' "$FAKE_PRINT"
[ -n "$FAKE_DEAF" ] && trap '' TERM
[ -n "$FAKE_HOLD" ] && : > "$FAKE_DIR/holding" && exec sleep "$FAKE_HOLD"
[ -n "$FAKE_SLEEP" ] && sleep "$FAKE_SLEEP"
[ -n "$FAKE_KILL" ] && kill -9 $$
exit "${FAKE_EXIT:-0}"
)";

// One screen of 1440 x 900 at double scale, which gives the launch fixed numbers to calculate
// with. No real window is touched: the calls that would act on one do nothing, and the follower
// returns what the test prepared.
class FixedScreen : public DesktopWindows {
 public:
  platform::ScreenRect mainScreen() override { return {0, 0, 1440, 900}; }
  std::vector<platform::ScreenRect> displays() override { return {mainScreen()}; }
  double screenScale() override { return 2.0; }
  // Without accessibility rights by default. HangingOnce answers true for the test that needs a
  // hang to be noticed.
  bool trusted() override { return false; }
  bool requestAccessibility() override { return false; }
  void guardDesktop(pid_t) override {}
  void whenWindowAppears(pid_t, Duration, std::stop_token) override {}
  void place(pid_t, const Placement&, Duration, std::stop_token) override {}
  // Blocks like a real follower until the session asks it to stop, looking every 5 ms, and then
  // gives back the prepared window and times.
  FollowResult follow(pid_t, std::stop_token ended) override {
    while (!ended.stop_requested()) std::this_thread::sleep_for(5ms);
    return result;
  }
  void watchDialogs(pid_t, std::stop_token) override {}
  void watchDesktopHung(pid_t, const std::string&, std::stop_token, Queue<bool>&,
                        const std::function<void(const std::string&)>&) override {}
  // Filled by a test before it starts the desktop, because follow hands it back when the session
  // ends.
  FollowResult result;
};

// What the last refused sign-in reported, together with the number of such calls, so a test can
// also show that none came.
struct Refused {
  int code = 0;
  std::string user;
  bool failed = false;
  int calls = 0;
};

// Gives each test a launcher's surroundings: a scripted client, a home of its own and callbacks
// that record what the launcher says. Nothing here needs a network or a real desktop.
class DesktopLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files::write(dir / "client", fakeClient, 0700).ok());
    // Of the folders the tests ask to share, this is the one that exists.
    ASSERT_TRUE(files::makeDirs(home.dir / "Documents").ok());
    // Set in lower case on purpose: the titles and notices are expected to show STUDIO-PC.
    setCurrentPC("studio-pc");
    parts.program = [this]() -> Result<std::string> { return dir / "client"; };
    // The 40 ms stated here as the line's delay come back in the time limit that sessionScale
    // receives.
    parts.line = [](const std::string&) { return linknet::Line{"direct 127.0.0.2", std::chrono::milliseconds(40), ""}; };
    // Keeps the limit it was given for the test to look at. Its answer of 0 goes with the
    // /scale-desktop:100 expected in the argument list.
    parts.sessionScale = [this](Duration limit) {
      scaleLimit = limit;
      return 0;
    };
    // The launcher calls back from its own threads while the test runs on another, so these
    // recorders take the lock.
    parts.notice = [this](const std::string& t) {
      std::lock_guard lock(mu);
      notices.push_back(t);
    };
    parts.refused = [this](int code, const std::string& user, bool failed, const linknet::Line&) {
      std::lock_guard lock(mu);
      // The right side is built first, from the old count, so calls goes up by one while the other
      // fields are replaced.
      refused = {code, user, failed, refused.calls + 1};
    };
    parts.crashReport = [this](const std::string& kind, const std::string& text, std::stop_token) {
      std::lock_guard lock(mu);
      reports.push_back(kind + ": " + text);
    };
    parts.windows = screen;
    parts.home = [this] { return home.dir.path; };
    // A fixed day lets a test compare the remembered window size together with its date.
    parts.today = [] { return std::string("2026-12-18"); };
  }
  // The current PC is shared by the whole process, so it is cleared before another test runs.
  void TearDown() override { setCurrentPC(""); }

  // The script saves its standard input as it came, with one argument on each line.
  std::vector<std::string> argLines() { return splitLines(testing::readOr(dir / "stdin")); }

  // One launch in test mode, which is off again before the test looks at what it left.
  bool launchInTestMode() {
    // The mode is shared by the process. It is set before the launcher starts and taken back even
    // when the wait runs out, since the result is kept and returned afterwards.
    setTestMode(true);
    DesktopLauncher l(parts);
    l.startDesktop("w", "p");
    bool idle = l.waitIdle(10s);
    setTestMode(false);
    return idle;
  }

  // Declared before fakeDir, which hands this path to the script through the environment.
  testing::TempDir dir{"tvx-client"};
  testing::DataHome home;
  testing::ScopedEnv fakeDir{"FAKE_DIR", dir.path};
  std::shared_ptr<FixedScreen> screen = std::make_shared<FixedScreen>();
  // A test that replaces one of the parts does so before it makes its launcher.
  LaunchParts parts;
  // Guards notices, reports and refused, so tests hold it as well when they read them.
  std::mutex mu;
  std::vector<std::string> notices;
  std::vector<std::string> reports;
  Refused refused;
  Duration scaleLimit{0};
};

TEST_F(DesktopLaunch, ArgumentsOnStandardInputInTheirOrder) {
  DesktopSettings s;
  // Only the first of these becomes a /drive argument. The second does not exist and the third
  // climbs out of the home folder, and both are left out without stopping the launch.
  s.folders = std::vector<std::string>{"Documents", "Missing", "../.."};
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  DesktopLauncher l(parts);
  l.setExtraArgs({"/log-level:INFO"});
  // Spaces, quotes and the two bytes of an a with dots must reach the client unchanged. One
  // argument per line needs no quoting for them.
  l.startDesktop("worker", "two words \"q\" \xc3\xa4");
  ASSERT_TRUE(l.waitIdle(10s));

  // The process list shows a program's arguments to others on the machine. The client is therefore
  // started with this one word and gets the rest, password included, on standard input.
  EXPECT_EQ(splitLines(testing::readOr(dir / "argv")), (std::vector<std::string>{"/args-from:stdin"}));
  // The client is pointed at a port on this machine and not at the PC itself. The whole list is
  // compared in order, with the launcher's extra argument at the end.
  std::vector<std::string> want{"/v:127.0.0.1:" + std::to_string(localDesktopPort()),
                                "/t:TavrixLink - STUDIO-PC",
                                "/cert:ignore",
                                "/u:worker",
                                "/p:two words \"q\" \xc3\xa4",
                                "/bpp:32",
                                "+fonts",
                                "/floatbar:sticky:off,default:visible,show:fullscreen",
                                "+auto-reconnect",
                                "/clipboard",
                                "/sound",
                                "/microphone",
                                "/printer",
                                "/smartcard",
                                "/timeout:9320",
                                "/network:lan",
                                "/gfx",
                                "/scale-desktop:100",
                                "/size:1224x732",
                                "/smart-sizing:1224x732",
                                "+dynamic-resolution",
                                "/drive:Documents," + home.dir.path + "/Documents",
                                "/log-level:INFO"};
  EXPECT_EQ(argLines(), want);
  // The 85 % default window of a 1440 x 900 screen at 2x (1224 x 765, 733 inside, made even):
  // the session is enlarged twice.
  std::string env = testing::readOr(dir / "env");
  // The zoom equals the screen's scale of 2.0 and is written with four decimals.
  EXPECT_NE(env.find("TAVRIX_DISP_ZOOM=2.0000\n"), std::string::npos);
  EXPECT_NE(env.find("TAVRIX_NO_PROBE=1\n"), std::string::npos);
  EXPECT_NE(env.find("WLOG_FILTER=com.freerdp.client.sdl.cliprdr:DEBUG,com.freerdp.channels.cliprdr.client:DEBUG\n"),
            std::string::npos);
  // The environment can be read from outside the client too, so the password must not turn up
  // there.
  EXPECT_EQ(env.find("two words"), std::string::npos);
  // This variable belongs to test mode, as TestModeKeepsItsOwnLog shows, and a normal launch must
  // not set it.
  EXPECT_EQ(env.find("SDL_MAC_BACKGROUND_APP"), std::string::npos);
  // The limit grows with the delay of the line: 1500 + 8 * 40 = 1820 ms here.
  EXPECT_EQ(scaleLimit, 1500ms + 8 * 40ms);

  std::lock_guard lock(mu);
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices.front(), "Opening the desktop of STUDIO-PC...");
  // An empty notice comes last and takes the opening message away again.
  EXPECT_EQ(notices.back(), "");
  EXPECT_EQ(refused.calls, 0);
  EXPECT_TRUE(reports.empty());
}

TEST_F(DesktopLaunch, FullScreenHasNoWindowArguments) {
  DesktopSettings s;
  s.fullscreen = true;
  s.all_monitors = true;
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  DesktopLauncher l(parts);
  l.startDesktop("w", "p");
  ASSERT_TRUE(l.waitIdle(10s));
  auto lines = argLines();
  // Makes sure that the step back from the end of the list in the next check stays inside it.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{"+f", "+span"}));
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "+dynamic-resolution"), lines.end());
  // The session takes the full 1440 x 900 of the screen here, where the windowed launch asked for
  // 1224 x 732.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "/size:1440x900"), lines.end());
  std::string env = testing::readOr(dir / "env");
  EXPECT_EQ(env.find("TAVRIX_DISP_ZOOM"), std::string::npos);
  EXPECT_EQ(env.find("TAVRIX_NO_PROBE"), std::string::npos);
}

TEST_F(DesktopLaunch, LogFilesRotateAndAreTheUsersAlone) {
  ASSERT_TRUE(files::makeDirs(supportDir(), 0700).ok());
  // The old log is readable by others on purpose, so the 0600 found at the end must come from the
  // newly made file.
  ASSERT_TRUE(files::write(supportDir() + "/desktop.log", "previous session\n", 0644).ok());
  testing::ScopedEnv print("FAKE_PRINT", "client says hello");
  DesktopLauncher l(parts);
  l.startDesktop("w", "p");
  ASSERT_TRUE(l.waitIdle(10s));
  EXPECT_EQ(testing::readOr(supportDir() + "/desktop.prev.log"), "previous session\n");
  // What the client prints becomes the log, and the old line is gone from it because the earlier
  // file was moved aside.
  EXPECT_EQ(testing::readOr(supportDir() + "/desktop.log"), "client says hello\n");
  EXPECT_EQ(testing::modeOf(supportDir() + "/desktop.log"), 0600u);
}

TEST_F(DesktopLaunch, TestModeKeepsItsOwnLog) {
  ASSERT_TRUE(files::makeDirs(supportDir(), 0700).ok());
  // A log of a normal session, which a launch in test mode must neither add to nor rotate.
  ASSERT_TRUE(files::write(supportDir() + "/desktop.log", "kept\n", 0600).ok());
  ASSERT_TRUE(launchInTestMode());
  EXPECT_EQ(testing::readOr(supportDir() + "/desktop.log"), "kept\n");
  EXPECT_FALSE(files::exists(supportDir() + "/desktop.prev.log"));
  EXPECT_TRUE(files::exists(supportDir() + "/desktop-test.log"));
  EXPECT_NE(testing::readOr(dir / "env").find("SDL_MAC_BACKGROUND_APP=1\n"), std::string::npos);
}

// The test log is not moved aside, so a link planted there stands in its place.
TEST_F(DesktopLaunch, ALinkPlantedAsTheClientsLogIsReplacedNotFollowed) {
  ASSERT_TRUE(files::makeDirs(supportDir(), 0700).ok());
  const std::string victim = dir / "victim";
  ASSERT_TRUE(files::write(victim, "precious").ok());
  ASSERT_EQ(::symlink(victim.c_str(), (supportDir() + "/desktop-test.log").c_str()), 0);
  testing::ScopedEnv print("FAKE_PRINT", "client says hello");
  ASSERT_TRUE(launchInTestMode());
  // Opening the log through the link would have emptied or overwritten this file.
  EXPECT_EQ(testing::readOr(victim), "precious");
  EXPECT_EQ(testing::readOr(supportDir() + "/desktop-test.log"), "client says hello\n")
      << "the client's log is kept in a file of ours";
}

TEST_F(DesktopLaunch, SecondStartWhileOneRunsChangesNothing) {
  // Keeps the first client alive long enough for the second start to meet it.
  testing::ScopedEnv sleep("FAKE_SLEEP", "1");
  DesktopLauncher l(parts);
  l.startDesktop("first", "p1");
  // startDesktop returns before the client runs, so its process id is polled for up to 200 * 10 ms
  // = 2 s.
  for (int i = 0; i < 200 && l.desktopProcess() == 0; i++) std::this_thread::sleep_for(10ms);
  pid_t running = l.desktopProcess();
  ASSERT_NE(running, 0);
  l.startDesktop("second", "p2");
  EXPECT_EQ(l.desktopProcess(), running);
  ASSERT_TRUE(l.waitIdle(10s));
  EXPECT_EQ(l.desktopProcess(), 0);
  auto lines = argLines();
  // A second client would have written its own input over the same file, so finding the first user
  // here also shows that no other one ran.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "/u:first"), lines.end());
}

TEST_F(DesktopLaunch, RefusedSignInGoesToThePage) {
  // The launcher takes this exit code as a refused sign-in and passes it on unchanged.
  testing::ScopedEnv code("FAKE_EXIT", "132");
  DesktopLauncher l(parts);
  l.startDesktop("worker", "wrong");
  ASSERT_TRUE(l.waitIdle(10s));
  std::lock_guard lock(mu);
  EXPECT_EQ(refused.calls, 1);
  EXPECT_EQ(refused.code, 132);
  EXPECT_EQ(refused.user, "worker");
  EXPECT_FALSE(refused.failed);
}

TEST_F(DesktopLaunch, KilledClientWritesACrashReportAndRemembersNothingBad) {
  // The script kills itself with signal 9 and so leaves no exit code. The report is expected to
  // say -1 in its place.
  testing::ScopedEnv kill("FAKE_KILL", "1");
  // The window's last place and the time spent at its size, as follow will hand them back when the
  // session ends.
  screen->result.last = {10, 20, 900, 700};
  screen->result.polls = {{{900, 700}, 12}};
  DesktopLauncher l(parts);
  l.startDesktop("w", "p");
  ASSERT_TRUE(l.waitIdle(10s));
  // The report is written on a task of its own, which a loaded machine may start late.
  for (int i = 0; i < 1000; i++) {
    {
      // The lock is held for one look and released before the sleep, since the callback needs it
      // to add the report.
      std::lock_guard lock(mu);
      if (!reports.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(reports.size(), 1u);
    // The report goes on with the elapsed time, which differs from run to run, so only its
    // beginning is compared.
    EXPECT_EQ(reports[0].rfind("desktop: sdl-freerdp on STUDIO-PC exited with code -1 after ", 0), 0u)
        << reports[0];
    EXPECT_EQ(refused.calls, 0);
  }
  // A killed client counts as reached: its window and time are remembered.
  DesktopSettings s = loadDesktopSettings();
  EXPECT_EQ(s.window, (Placement{10, 20, 900, 700}));
  ASSERT_TRUE(s.size_history);
  // The 12 comes from the prepared result and the day from the fixture's fixed date.
  EXPECT_EQ(*s.size_history, (std::vector<SizeUse>{{900, 700, 12, "2026-12-18"}}));
}

// Trusted for accessibility, and the first client's window stops answering as soon as the
// client has noted its run (killed earlier, it would never note it).
class HangingOnce : public FixedScreen {
 public:
  explicit HangingOnce(std::string runs) : runs_(std::move(runs)) {}
  bool trusted() override { return true; }
  void watchDesktopHung(pid_t, const std::string&, std::stop_token stop, Queue<bool>& hung,
                        const std::function<void(const std::string&)>&) override {
    // The first watch reports a hang. The second belongs to the reopened client and returns at
    // once, so that client can finish and the relaunching ends.
    if (calls++ != 0) return;
    // Waits up to 500 * 10 ms = 5 s for the client's note, and gives up early when the session is
    // stopped.
    for (int i = 0; i < 500 && !stop.stop_requested() && testing::readOr(runs_, "").empty(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    hung.tryPut(true);
  }
  // Counted on the launcher's side and read by the test, hence atomic.
  std::atomic<int> calls{0};

 private:
  std::string runs_;
};

TEST_F(DesktopLaunch, StuckClientIsClosedAndOpenedAgainWithoutACrashReport) {
  auto hanging = std::make_shared<HangingOnce>(dir / "runs");
  parts.windows = hanging;
  // Both clients would end by themselves after this pause. It keeps the first one running while
  // the hang is reported and lets the second finish soon.
  testing::ScopedEnv sleep("FAKE_SLEEP", "0.3");
  // Position 10 is right after the script's first line, which has 9 characters and a line break.
  // The note is therefore written before the script does anything else.
  ASSERT_TRUE(files::write(dir / "client", std::string(fakeClient).replace(10, 0, "echo run >> \"$FAKE_DIR/runs\"\n"),
                           0700)
                  .ok());
  DesktopLauncher l(parts);
  l.startDesktop("worker", "pw");
  // The relaunch takes the lock again right after the first session released it.
  for (int i = 0; i < 500 && splitLines(testing::readOr(dir / "runs", "")).size() < 2; i++) {
    // The wait is for the second note in the file. Asking for idleness at once could be answered
    // in the gap between the two sessions.
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(l.waitIdle(10s));
  EXPECT_EQ(splitLines(testing::readOr(dir / "runs", "")).size(), 2u);
  // One watch for each client, the stuck one and the reopened one.
  EXPECT_EQ(hanging->calls, 2);
  auto lines = argLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "/p:pw"), lines.end()) << "the same credentials";
  // A crash report is written on a task of its own, which waitIdle does not cover. The pause gives
  // a wrong report time to appear.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mu);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(refused.calls, 0);
}

// Joins the app's tasks as runApp does at its end; false when they are still running after `limit`.
bool quitWithin(Tasks& tasks, Duration limit) {
  auto joined = std::make_shared<Event>();
  std::jthread quit([&tasks, joined] {
    tasks.join();
    joined->set();
  });
  // The answer is fixed here, but leaving the function still waits for the jthread. A false result
  // therefore returns only after the tasks have ended after all.
  return joined->wait(limit);
}

// Signal 0 delivers nothing and just asks whether the process exists. One that has ended but was
// not yet waited for still exists, so true also means that it was collected.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The client holds on for two minutes; the app quits while it runs. Deaf to the termination
// signal, it is killed 3 s later.
class QuittingWithADesktop : public DesktopLaunch, public ::testing::WithParamInterface<bool> {};

TEST_P(QuittingWithADesktop, EndsTheClientAndTheSessionWithNoReportRefusalOrRelaunch) {
  testing::ScopedEnv hold("FAKE_HOLD", "120");
  // A signal ignored by the script stays ignored through exec, so the sleep that takes its place,
  // under the same process id, is deaf to it as well.
  testing::ScopedEnv deaf("FAKE_DEAF", GetParam() ? "1" : "");
  Tasks app;
  // The launcher runs its sessions on the app's group of tasks here, so joining that group is what
  // ends them.
  DesktopLauncher l(parts, app);
  testing::LogCapture log;
  l.startDesktop("w", "p");
  // The script writes this file after it has set up its deafness, so the quit cannot come too
  // early for either case.
  for (int i = 0; i < 1000 && !files::exists(dir / "holding"); i++) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(files::exists(dir / "holding"));
  // Remembered now, because the launcher answers 0 once the session is over.
  const pid_t pid = l.desktopProcess();
  ASSERT_NE(pid, 0);

  ASSERT_TRUE(quitWithin(app, 60s)) << "the session outlived the quit";
  EXPECT_TRUE(gone(pid)) << "the client was left running";
  EXPECT_FALSE(l.busy());
  EXPECT_EQ(l.desktopProcess(), 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("desktop: the app is quitting: closing the desktop of STUDIO-PC\n"), std::string::npos) << text;
  // Looks for a second launch line behind the first. The client ended because of the quit, and
  // that must not count as a reason to open it again.
  EXPECT_EQ(text.find("desktop args:", text.find("desktop args:") + 1), std::string::npos) << "opened once: " << text;
  std::lock_guard lock(mu);
  EXPECT_TRUE(reports.empty()) << reports[0];
  EXPECT_EQ(refused.calls, 0) << "a quit is no refusal of the sign-in, which would forget the password";
}

// Gives the two cases readable names in the test results in place of their numbers.
INSTANTIATE_TEST_SUITE_P(Client, QuittingWithADesktop, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DeafToTheTermination" : "EndingWhenAsked"; });

TEST_F(DesktopLaunch, QuittingDuringTheKnockOpensNoDesktop) {
  Event knocking;
  parts.knock = [&](const std::string&, std::stop_token quit) {
    // Tells the test that the launch has reached the knock, so the quit surely falls into it and
    // not before.
    knocking.set();
    // The person at the PC keeps asking for minutes.
    sleepFor(quit, std::chrono::hours(1));
  };
  Tasks app;
  DesktopLauncher l(parts, app);
  testing::LogCapture log;
  l.startDesktop("w", "p");
  ASSERT_TRUE(knocking.wait(30s));
  ASSERT_TRUE(quitWithin(app, 30s));
  // Saving its input is the first thing the script does, so a missing file means that it never
  // ran.
  EXPECT_FALSE(files::exists(dir / "stdin")) << "no client started after the quit";
  EXPECT_FALSE(l.busy());
  EXPECT_NE(log.text().find("desktop: the app is quitting: the desktop of STUDIO-PC is not opened\n"), std::string::npos)
      << log.text();
}

// A crash report is saved and sent on the launcher's tasks, so a quit that comes while it is
// sent ends it too.
TEST_F(DesktopLaunch, AQuitEndsTheSendingOfACrashReport) {
  testing::ScopedEnv kill("FAKE_KILL", "1");
  Event sending;
  parts.crashReport = [&](const std::string&, const std::string&, std::stop_token quit) {
    // From here on the report hangs for up to an hour unless the quit reaches it through the stop
    // token.
    sending.set();
    sleepFor(quit, std::chrono::hours(1));
  };
  Tasks app;
  DesktopLauncher l(parts, app);
  l.startDesktop("w", "p");
  ASSERT_TRUE(sending.wait(30s));
  // The report is still being held at this point, so the session must be able to end without it.
  EXPECT_TRUE(l.waitIdle(10s)) << "the session does not wait for its report";
  EXPECT_TRUE(quitWithin(app, 30s));
}

// The launcher with a group of its own ends its session when it goes, as the one-shot modes
// rely on.
TEST_F(DesktopLaunch, ALauncherThatGoesEndsItsSession) {
  testing::ScopedEnv hold("FAKE_HOLD", "120");
  // Kept outside the block because the launcher, which could tell the id, is gone when it is
  // checked.
  pid_t pid = 0;
  {
    DesktopLauncher l(parts);
    l.startDesktop("w", "p");
    for (int i = 0; i < 1000 && !files::exists(dir / "holding"); i++) std::this_thread::sleep_for(10ms);
    pid = l.desktopProcess();
  }
  // A 0 would make the check below meaningless, since it names no single process to kill.
  ASSERT_NE(pid, 0);
  EXPECT_TRUE(gone(pid));
}

TEST_F(DesktopLaunch, CorruptSettingsAreNotOverwrittenAtTheEnd) {
  ASSERT_TRUE(files::makeDirs(supportDir(), 0700).ok());
  // JSON cut off in the middle, as an interrupted write could leave it.
  ASSERT_TRUE(files::write(desktopSettingsFile(), "{\"fullscreen\": tru").ok());
  // The same window and time that KilledClientWritesACrashReportAndRemembersNothingBad sees saved.
  // There is something to remember here too, so an unchanged file shows that the saving was held
  // back.
  screen->result.last = {10, 20, 900, 700};
  screen->result.polls = {{{900, 700}, 12}};
  DesktopLauncher l(parts);
  l.startDesktop("w", "p");
  ASSERT_TRUE(l.waitIdle(10s));
  EXPECT_TRUE(files::exists(dir / "stdin")) << "the desktop opens with the defaults";
  EXPECT_EQ(testing::readOr(desktopSettingsFile()), "{\"fullscreen\": tru");
}

TEST_F(DesktopLaunch, LineBreaksNeverBecomeArgumentsOfTheirOwn) {
  DesktopLauncher l(parts);
  // With one argument on each line, a line break in the name would make the client read the rest
  // as an argument of its own, here one that shares drives.
  for (const char* user : {"anna\n/drive:all,/", "anna\r"}) {
    l.startDesktop(user, "p");
    // A start is ignored while another session runs, so each attempt has to be over before the
    // next one.
    ASSERT_TRUE(l.waitIdle(10s));
  }
  l.startDesktop("anna", "p\n/drive:all,/");
  ASSERT_TRUE(l.waitIdle(10s));
  // One check covers the three attempts, since any client that ran would have left this file.
  EXPECT_FALSE(files::exists(dir / "stdin"));
}

TEST_F(DesktopLaunch, MissingProgramOpensNothing) {
  parts.program = []() -> Result<std::string> { return Error("the desktop program (sdl-freerdp) is not installed"); };
  DesktopLauncher l(parts);
  l.startDesktop("w", "p");
  ASSERT_TRUE(l.waitIdle(10s));
  EXPECT_FALSE(files::exists(dir / "stdin"));
  std::lock_guard lock(mu);
  // The program is looked for before anything is announced, so not even the opening notice
  // appears.
  EXPECT_TRUE(notices.empty());
}

TEST(DesktopProgram, FirstExistingFileWins) {
  testing::TempDir d("tvx-prog");
  ASSERT_TRUE(files::makeDirs(d / "folder").ok());
  ASSERT_TRUE(files::write(d / "b", "x").ok());
  // The folder exists but cannot be run, so it is passed over just like the missing path, and the
  // file behind both is chosen.
  EXPECT_EQ(*desktopProgram({d / "missing", d / "folder", d / "b"}), d / "b");
  auto none = desktopProgram({d / "missing", d / "folder"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "the desktop program (sdl-freerdp) is not installed");
}

TEST(DesktopLaunchText, LoggedArgumentsHideThePassword) {
  // The address and the window title are left out of the logged line, and the password is replaced
  // as a whole, so neither its length nor its second word shows.
  EXPECT_EQ(loggedArgs({"/v:a", "/t:b", "/cert:ignore", "/u:w", "/p:secret words", "/bpp:32"}),
            "/cert:ignore /u:w /p:*** /bpp:32");
}

TEST(PasswordProblem, LineBreaksAndLengthAreRefused) {
  EXPECT_EQ(passwordProblem("two words \"q\" \xc3\xa4"), "");
  // The limit counts bytes and 255 is still allowed. A letter outside ASCII uses up more than one
  // of them.
  EXPECT_EQ(passwordProblem(std::string(255, 'a')), "");
  EXPECT_EQ(passwordProblem(std::string(256, 'a')), "it is longer than 255 bytes");
  // Either kind of line break is refused, because the password travels on a line of its own to the
  // client.
  EXPECT_EQ(passwordProblem("a\nb"), "it holds a line break");
  EXPECT_EQ(passwordProblem("a\rb"), "it holds a line break");
}

}  // namespace
}  // namespace tvx::app
