// The window watchdog on time that the test moves itself, one tick at a time.
#include "linkcrash/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "linkcrash/reports.h"
#include "unit/support/log_capture.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx::linkcrash {
namespace {

// Time that moves only when the test lets the watchdog take its next tick; tick() returns once
// the watchdog has done all the tick's work and waits again.
class SteppedTime {
 public:
  WatchdogTime time() {
    WatchdogTime t;
    t.monotonic = [this] {
      std::lock_guard lock(mu_);
      return mono_;
    };
    t.wall = [this] {
      std::lock_guard lock(mu_);
      return wall_;
    };
    t.wait = [this](std::stop_token stop, std::chrono::nanoseconds d) {
      std::unique_lock lock(mu_);
      waits_++;
      asked_ = d;
      cv_.notify_all();
      if (!cv_.wait(lock, stop, [&] { return permits_ > 0; })) return false;
      permits_--;
      mono_ += d + monoJump_;
      wall_ += d + wallJump_;
      monoJump_ = wallJump_ = 0ns;
      return true;
    };
    return t;
  }

  // One tick, the clocks moved on by the extra amounts besides the tick itself.
  void tick(std::chrono::nanoseconds monoJump = 0ns, std::chrono::nanoseconds wallJump = 0ns) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waits_ > 0; });
    int target = waits_ + 1;
    monoJump_ = monoJump;
    wallJump_ = wallJump;
    permits_++;
    cv_.notify_all();
    cv_.wait(lock, [&] { return waits_ >= target; });
  }

  std::chrono::nanoseconds asked() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waits_ > 0; });
    return asked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::steady_clock::time_point mono_{std::chrono::hours(100)};
  std::chrono::system_clock::time_point wall_{std::chrono::hours(24 * 20000)};
  std::chrono::nanoseconds monoJump_{0}, wallJump_{0}, asked_{0};
  int waits_ = 0;
  int permits_ = 0;
};

// The window's thread, played by the test: handed functions wait until the test lets them run.
class FakeWindow {
 public:
  std::function<void(std::function<void()>)> dispatch() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    };
  }
  // The window answers: everything handed to it runs now.
  void answer() {
    std::deque<std::function<void()>> run;
    {
      std::lock_guard lock(mu_);
      run.swap(queue_);
    }
    for (auto& fn : run) fn();
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogOptions options(std::chrono::nanoseconds limit = 20s) {
    WatchdogOptions o;
    o.supportDir = support.path;
    o.dispatch = window.dispatch();
    o.limit = limit;
    o.extraText = [] { return std::string("computer: STUDIO-PC\ndesktop pid: 0\nversion: 26.016"); };
    o.time = time.time();
    o.stacks = [] { return std::string("thread 1 \"main\":\n  #0 stuck()"); };
    return o;
  }
  // Ticks with the window answering after each.
  void answering(int ticks) {
    for (int i = 0; i < ticks; i++) {
      time.tick();
      window.answer();
    }
  }
  void silent(int ticks) {
    for (int i = 0; i < ticks; i++) time.tick();
  }
  std::vector<std::string> reports() { return Pending(support.path); }

  testing::TempDir support{"tvx-watchdog"};
  SteppedTime time;
  FakeWindow window;
  testing::LogCapture logs;
};

TEST_F(WatchdogTest, OneReportPerSilenceAndALineWhenTheWindowAnswersAgain) {
  Watchdog dog(options());
  answering(8);
  EXPECT_TRUE(reports().empty());
  // Silent for 20 s is not yet beyond the limit; the fifth tick is.
  silent(4);
  EXPECT_TRUE(reports().empty());
  silent(1);
  ASSERT_EQ(reports().size(), 1u);
  silent(6);
  EXPECT_EQ(reports().size(), 1u);
  window.answer();
  answering(2);
  dog.stop();

  auto list = reports();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(kindOf(list[0]), "hang");
  EXPECT_EQ(testing::readOr(list[0]),
            "the window has not answered for 25s\n\ncomputer: STUDIO-PC\ndesktop pid: 0\nversion: 26.016\n\n"
            "thread 1 \"main\":\n  #0 stuck()");
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{"watchdog: the window has not answered for 25s: hang report written",
                                      "watchdog: the window answers again"}));
}

TEST_F(WatchdogTest, TwoSilencesWithAnAnswerBetweenGiveTwoReports) {
  Watchdog dog(options());
  silent(5);
  answering(2);
  // Report names have milliseconds of real time; two in the same one would share a name.
  std::this_thread::sleep_for(5ms);
  silent(5);
  dog.stop();
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_EQ(logs.messages().size(), 3u);
}

TEST_F(WatchdogTest, ASleepingMachineIsNoHang) {
  Watchdog dog(options());
  answering(3);
  // Asleep for an hour: the wall clock moved, the monotonic one did not; the window could not
  // answer meanwhile either.
  time.tick(0ns, 1h);
  answering(6);
  // A process stopped for a minute: both clocks moved.
  time.tick(1min, 1min);
  answering(6);
  dog.stop();
  EXPECT_TRUE(reports().empty());
  EXPECT_TRUE(logs.messages().empty());
}

TEST_F(WatchdogTest, ASleepDuringAHangKeepsItReported) {
  Watchdog dog(options());
  silent(5);
  ASSERT_EQ(reports().size(), 1u);
  time.tick(0ns, 1h);
  silent(6);
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_EQ(logs.messages().size(), 1u) << "no recovery while the window still does not answer";
  window.answer();
  answering(1);
  dog.stop();
  EXPECT_EQ(logs.messages().back(), "watchdog: the window answers again");
}

TEST_F(WatchdogTest, TheTickIsAQuarterOfTheLimitAndAtLeastFiftyMilliseconds) {
  EXPECT_EQ(Watchdog::tickFor(20s), 5s);
  EXPECT_EQ(Watchdog::tickFor(1s), 250ms);
  EXPECT_EQ(Watchdog::tickFor(100ms), 50ms);
  EXPECT_EQ(Watchdog::tickFor(10ms), 50ms);
  Watchdog dog(options(100ms));
  EXPECT_EQ(time.asked(), 50ms);
}

TEST_F(WatchdogTest, StoppingTwiceIsHarmlessAndNothingIsReportedAfter) {
  auto dog = std::make_unique<Watchdog>(options());
  answering(1);
  dog->stop();
  dog->stop();
  dog.reset();
  // Functions handed to the window before the stop may still run after it.
  window.answer();
  EXPECT_TRUE(reports().empty());
}

// The window's thread, stuck in a function of its own, so its frame must show in the report.
// It waits on a condition variable, where a sanitizer's runtime still lets signals in.
[[gnu::noinline]] void windowThreadBusy(std::mutex& mu, std::condition_variable& cv, bool& entered,
                                        bool& released) {
  std::unique_lock lock(mu);
  entered = true;
  cv.notify_all();
  cv.wait(lock, [&] { return released; });
  // Keeps the wait from becoming a jump that leaves no frame of this function.
  asm volatile("" ::: "memory");
}

TEST_F(WatchdogTest, TheReportHoldsTheStackOfTheBlockedThread) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::thread busy([&] { windowThreadBusy(mu, cv, entered, released); });
  {
    // On a loaded machine the thread may not have reached its function yet when the hang is seen.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  WatchdogOptions o = options();
  o.stacks = nullptr;
  {
    Watchdog dog(std::move(o));
    silent(5);
    dog.stop();
  }
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  busy.join();
  auto list = reports();
  ASSERT_EQ(list.size(), 1u);
  std::string text = testing::readOr(list[0]);
  EXPECT_NE(text.find("windowThreadBusy"), std::string::npos) << text;
  EXPECT_NE(text.find("modules:"), std::string::npos);
}

}  // namespace
}  // namespace tvx::linkcrash
