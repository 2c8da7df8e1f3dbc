/*
 * Runs the watchers that accompany a desktop window: bringing it forward, placing it, following
 * its position, accepting dialogs and noticing hangs. FakeWindows answers as a function of elapsed
 * time, and Session supplies a clock whose pauses return at once and which ends the session at a
 * chosen moment. The watchers therefore run on the test's own thread, and the counters, reports
 * and log lines show what they did. The last test covers the one-time request for accessibility
 * access.
 */
#include "app/window_watchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

#include "core/files.h"
#include "unit/support/log_capture.h"
#include "support/temp_dir.h"

namespace tvx::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A window that lives on the fake clock: each hook sees the time since the start.
class FakeWindows : public WindowSystem {
 public:
  // Keeps a reference to the clock, so the FakeTime must outlive it. The start is taken here,
  // which makes the hooks' times relative to construction.
  explicit FakeWindows(FakeTime& time) : time_(time), start_(time.clock()()) {}
  Duration now() const { return time_.clock()() - start_; }

  // By default there is no window, the client responds and no dialog is open; a test replaces just
  // the hooks it needs.
  std::function<std::optional<Placement>(Duration)> boundsAt = [](Duration) { return std::nullopt; };
  std::function<int(Duration)> respondsAt = [](Duration) { return 1; };
  std::function<bool(Duration)> dialogAt = [](Duration) { return false; };
  std::vector<Placement> screens = {{0, 0, 1920, 1080}};
  bool isTrusted = true;
  int activations = 0, moves = 0, resizes = 0, prompts = 0, boundsReads = 0;
  std::optional<Placement> moved;  // what the placer last asked for

  std::optional<Placement> bounds(pid_t) override {
    ++boundsReads;
    // The hook runs before moved is looked at, so a hook may reset moved to play a client that
    // undoes the placement. If it leaves moved alone, the requested place replaces the hook's own,
    // but only while the hook reports a window.
    auto b = boundsAt(now());
    if (b && moved) return moved;
    return b;
  }
  std::vector<Placement> displays() override { return screens; }
  bool move(pid_t, std::int64_t x, std::int64_t y) override {
    ++moves;
    // Reads through bounds(), so this runs the hook as well and counts as a read; the same holds
    // for resize().
    auto cur = bounds(0).value_or(Placement{});
    moved = Placement{x, y, cur.W, cur.H};
    return true;
  }
  bool resize(pid_t, std::int64_t w, std::int64_t h) override {
    ++resizes;
    auto cur = bounds(0).value_or(Placement{});
    moved = Placement{cur.X, cur.Y, w, h};
    return true;
  }
  bool activate(pid_t) override {
    ++activations;
    return true;
  }
  bool acceptInfo(pid_t) override { return dialogAt(now()); }
  // 1 means responding, 0 silent and -1 that it cannot be told.
  int responds(pid_t) override { return respondsAt(now()); }
  bool trusted(bool prompt) override {
    if (prompt) ++prompts;
    return isTrusted;
  }

 private:
  FakeTime& time_;
  std::chrono::steady_clock::time_point start_;
};

// Fake time whose pause also ends the session once `endAt` has passed.
struct Session {
  FakeTime time;
  std::stop_source ended;
  // Long enough that a watcher stops by its own rule unless a test sets an earlier end.
  Duration endAt = std::chrono::hours(1);
  std::chrono::steady_clock::time_point start = time.clock()();
  // The pause refers to this Session, which must outlive the watcher. Time advances before the
  // stop is requested, so the watcher learns of the end after its pause, at its next check.
  WatchTime watch() {
    return {time.clock(), [this](Duration d, std::stop_token) {
              time.sleeper()(d);
              if (time.clock()() - start >= endAt) ended.request_stop();
            }};
  }
};

TEST(WhenWindowAppears, ClearsTheNoticeAndBringsTheWindowForwardOnce) {
  testing::LogCapture log;
  Session s;
  FakeWindows w(s.time);
  // The window exists from 1.2 s on, the time quoted in the log line; the "true" there is what
  // activate() returned.
  w.boundsAt = [](Duration t) -> std::optional<Placement> {
    if (t >= 1200ms) return Placement{10, 10, 800, 600};
    return std::nullopt;
  };
  std::vector<std::string> notices;
  whenWindowAppears(w, s.watch(), 42, 30s, s.ended.get_token(), false, [&](const std::string& n) { notices.push_back(n); });
  EXPECT_EQ(w.activations, 1);
  EXPECT_THAT(notices, ElementsAre(""));
  EXPECT_THAT(log.messages(), ElementsAre("desktop window appeared after 1.2s: brought to the front true"));
}

TEST(WhenWindowAppears, ClearsTheNoticeAtTheDeadlineAndActivatesNothingInTestMode) {
  Session s;
  FakeWindows w(s.time);
  std::vector<std::string> notices;
  whenWindowAppears(w, s.watch(), 42, 3s, s.ended.get_token(), false, [&](const std::string& n) { notices.push_back(n); });
  EXPECT_THAT(notices, ElementsAre(""));
  EXPECT_EQ(w.activations, 0);
  // The 3 s limit plus up to 200 ms for the last pause.
  EXPECT_LE(s.time.slept(), 3200ms);

  w.boundsAt = [](Duration) { return Placement{0, 0, 800, 600}; };
  testing::LogCapture log;
  // The window is there from the start, but the test-mode flag is set: no activation and no log
  // line.
  whenWindowAppears(w, s.watch(), 42, 3s, s.ended.get_token(), true, [](const std::string&) {});
  EXPECT_EQ(w.activations, 0);
  EXPECT_TRUE(log.messages().empty());
}

TEST(Place, PutsBackAWindowTheClientMovesAndStopsAfterTwoInPlace) {
  testing::LogCapture log;
  Session s;
  FakeWindows w(s.time);
  int clientMoves = 0;
  // The client moves its window three times during start-up, undoing the placer's work.
  w.boundsAt = [&](Duration t) -> std::optional<Placement> {
    if (t < 500ms) return std::nullopt;
    if (clientMoves < 3 && w.moved) {
      ++clientMoves;
      w.moved.reset();
    }
    return Placement{5, 5, 1024, 768};
  };
  const Placement wanted{100, 50, 1400, 932};
  place(w, s.watch(), 42, wanted, 30s, s.ended.get_token());
  // After the third undo the client leaves the window alone, so the last request must stand.
  EXPECT_EQ(w.moved, wanted);
  EXPECT_EQ(clientMoves, 3);
  // Each undone placement is corrected, and two polls in place end it well before 60 attempts.
  EXPECT_GE(w.resizes, 3);
  EXPECT_GE(w.moves, 2);
  EXPECT_LT(s.time.slept(), 5s);
  EXPECT_THAT(log.messages(), ElementsAre("desktop window placed: 1400x932 at 100,50 (wanted 1400x932 at 100,50)"));
}

TEST(Place, GivesUpAfterSixtyAttempts) {
  testing::LogCapture log;
  Session s;
  FakeWindows w(s.time);
  // A window that never takes the size asked for.
  w.boundsAt = [&](Duration) -> std::optional<Placement> {
    w.moved.reset();
    return Placement{0, 0, 640, 480};
  };
  const auto before = s.time.slept();
  place(w, s.watch(), 42, {10, 10, 800, 600}, 30s, s.ended.get_token());
  EXPECT_EQ(w.resizes, 60);
  // 60 attempts at 250 ms are 15 s, so the limit on attempts ends it and not the 30 s allowed for
  // the window to appear.
  EXPECT_EQ(s.time.slept() - before, 60 * 250ms);
  EXPECT_THAT(log.messages().back(), HasSubstr("desktop window placed: 640x480 at 0,0 (wanted 800x600 at 10,10)"));
}

TEST(Place, AClientThatEndsBeforeItsWindowIsLogged) {
  testing::LogCapture log;
  Session s;
  // The session ends well inside the 15 s limit and no window ever shows. The log line names the
  // limit, not the time really waited.
  s.endAt = 2s;
  FakeWindows w(s.time);
  place(w, s.watch(), 42, {10, 10, 800, 600}, 15s, s.ended.get_token());
  EXPECT_EQ(w.moves + w.resizes, 0);
  EXPECT_THAT(log.messages(),
              ElementsAre("desktop window: the program ended before its window appeared (waited up to 15s)"));
}

TEST(Follow, CountsSteadyPollsAndRemembersOnlyPlacesOnADisplay) {
  Session s;
  s.endAt = 10s;
  FakeWindows w(s.time);
  // 0–4 s at one place, then dragged partly off every display, then a failed read.
  w.boundsAt = [](Duration t) -> std::optional<Placement> {
    if (t <= 4s) return Placement{100, 100, 800, 600};
    if (t == 8s) return std::nullopt;
    return Placement{1800, 100, 800, 600};
  };
  Followed f = follow(w, s.watch(), 42, s.ended.get_token());
  // The later place is steady too, but restoring it would put the window partly out of sight, so
  // the earlier one is kept.
  EXPECT_EQ(f.last, (Placement{100, 100, 800, 600}));
  // Steady at 2, 3 and 4 s; the later steady polls are off screen.
  EXPECT_EQ(f.polls.size(), 1u);
  EXPECT_EQ((f.polls[{800, 600}]), 3);
}

TEST(Follow, ToleratesTwoPointsOverTheEdge) {
  // The right edge is -2 + 1924 = 1922, exactly two points over, and the bottom is -1 + 1081 =
  // 1080; one point more on the left, as in the next line, is refused.
  EXPECT_TRUE(fitsOnDisplays({-2, -1, 1924, 1081}, {{0, 0, 1920, 1080}}));
  EXPECT_FALSE(fitsOnDisplays({-3, 0, 800, 600}, {{0, 0, 1920, 1080}}));
  // The second display covers 1920 to 3200 and the window 1930 to 2730, so it fits there. With no
  // displays, nothing fits.
  EXPECT_TRUE(fitsOnDisplays({1930, 0, 800, 600}, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
  EXPECT_FALSE(fitsOnDisplays({0, 0, 800, 600}, {}));
}

TEST(WatchDialogs, LogsEachAcceptedDialog) {
  testing::LogCapture log;
  Session s;
  s.endAt = 5s;
  FakeWindows w(s.time);
  // Exact times, so the polls must land on both 1.5 s and 3 s; an interval that steps over either
  // would log fewer dialogs.
  w.dialogAt = [](Duration t) { return t == 1500ms || t == 3s; };
  watchDialogs(w, s.watch(), 42, s.ended.get_token());
  EXPECT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[0], "desktop: an information dialog was accepted for the user");
}

struct HangRun {
  std::vector<std::string> reports;
  std::size_t relaunches = 0;
  std::vector<std::string> log;
};

// Runs the hang watcher to the end of the session and returns what it reported, logged and asked
// for. Time is fake, so even two minutes pass at once.
HangRun runHang(std::function<int(Duration)> responds, Duration until, const std::string& logPath = "") {
  HangRun out;
  testing::LogCapture log;
  Session s;
  s.endAt = until;
  FakeWindows w(s.time);
  w.respondsAt = std::move(responds);
  HangWatch h;
  h.pc = "studio-pc";
  h.logPath = logPath;
  h.report = [&](const std::string& text) { out.reports.push_back(text); };
  // Room for several requests, and nobody takes them out, so the final size is the number of
  // relaunches asked for.
  Queue<bool> hung(8);
  watchDesktopHung(w, s.watch(), 42, h, s.ended.get_token(), hung);
  out.relaunches = hung.size();
  out.log = log.messages();
  return out;
}

TEST(WatchDesktopHung, AClientNeverSeenRespondingIsNeverReported) {
  // Silence counts only once the client has answered; otherwise one that cannot be asked would be
  // reported as hung.
  auto r = runHang([](Duration) { return 0; }, 120s);
  EXPECT_TRUE(r.reports.empty());
  EXPECT_EQ(r.relaunches, 0u);
}

TEST(WatchDesktopHung, AnEarlyHangIsReportedOnceWithoutRelaunch) {
  testing::TempDir dir;
  const std::string logPath = dir.path + "/desktop.log";
  ASSERT_TRUE(files::write(logPath, "first\nlast line\n"));
  // Answers at 5 s, silent from 10 s on: the fourth silent poll is at 25 s.
  auto r = runHang([](Duration t) { return t < 10s ? 1 : 0; }, 55s, logPath);
  // The silence goes on until 55 s, long enough for a second group of four silent polls, yet there
  // is one report.
  ASSERT_EQ(r.reports.size(), 1u);
  // The end of the log follows the message after an empty line, without its final line break.
  EXPECT_EQ(r.reports[0], "sdl-freerdp on STUDIO-PC not responding for 20 s (accessibility)\n\nfirst\nlast line");
  EXPECT_THAT(r.log, ElementsAre("desktop: the window of STUDIO-PC has not responded for 20 s: hang report written"));
  EXPECT_EQ(r.relaunches, 0u);
}

TEST(WatchDesktopHung, ALateHangAsksForARelaunchAndAnAnswerRearmsTheReport) {
  // Silent 60–80 s, answering at 85 s, silent again from 90 s.
  auto r = runHang([](Duration t) { return t < 60s || t == 85s ? 1 : 0; }, 120s);
  EXPECT_EQ(r.reports.size(), 2u);
  EXPECT_EQ(r.relaunches, 2u);
  // "Cannot tell" also clears the count.
  auto unknown = runHang([](Duration t) { return t < 10s ? 1 : (t == 25s ? -1 : 0); }, 40s);
  EXPECT_TRUE(unknown.reports.empty());
}

TEST(RequestAccessibility, AsksOnlyOncePerRun) {
  FakeTime time;
  FakeWindows w(time);
  // Remembers that the question was asked. It belongs to the caller, so its lifetime decides what
  // counts as one run.
  AccessibilityLatch latch;
  int explained = 0;
  EXPECT_TRUE(requestAccessibility(w, latch, [&] { ++explained; }));
  EXPECT_EQ(w.prompts, 0);
  w.isTrusted = false;
  EXPECT_FALSE(requestAccessibility(w, latch, [&] { ++explained; }));
  // The second refusal with the same latch neither prompts nor explains; it just reports that
  // access is missing.
  EXPECT_FALSE(requestAccessibility(w, latch, [&] { ++explained; }));
  EXPECT_EQ(w.prompts, 1);
  EXPECT_EQ(explained, 1);
  // A new latch stands for a new start of the app, so the user is asked once more.
  AccessibilityLatch nextRun;
  EXPECT_FALSE(requestAccessibility(w, nextRun, [&] { ++explained; }));
  EXPECT_EQ(explained, 2);
}

}  // namespace
}  // namespace tvx::app
