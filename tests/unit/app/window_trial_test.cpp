/*
 * Tests the parts of a window trial. TrialFinish lets one outcome win and prints it; SlowPageWatch
 * turns the page's text or the passing of the limit into such an outcome; WindowProbe measures how
 * long a window takes to run the tasks handed to it. The watch is given each time as an argument,
 * so its limits need no waiting, while the probe tests use real threads and sleeps.
 */
#include "app/window_trial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <latch>
#include <thread>

#include "app/diagnostic_slowpage.h"
#include "app/window_probe.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

// The lines a trial printed, in order.
struct Lines {
  // Guards all while several threads print; the tests read all directly only when no other thread
  // is printing any more.
  std::mutex mu;
  std::vector<std::string> all;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& l) {
      std::lock_guard lock(mu);
      all.push_back(l);
    };
  }
  int results() {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count_if(all.begin(), all.end(), [](const auto& l) { return l.starts_with("RESULT:"); }));
  }
};

TEST(TrialFinish, TheFirstFinishPrintsFiguresThenTheResultAndDecidesTheStatus) {
  Lines out;
  TrialFinish f(out.sink());
  int afters = 0;
  f.setFigures([] { return std::vector<std::string>{"max window wait: 3 ms over 7 probes", "hang reports: 0"}; });
  f.setAfter([&] { afters++; });
  // The status is the number passed in, not derived from the text: an outcome that starts with
  // FAILED still gives 0 here.
  EXPECT_TRUE(f.finish("FAILED the line dropped", 0));
  EXPECT_FALSE(f.finish("TIMEOUT", 1));
  EXPECT_TRUE(f.finished());
  EXPECT_EQ(f.status(), 0);
  EXPECT_EQ(afters, 1);
  EXPECT_EQ(out.all, (std::vector<std::string>{"max window wait: 3 ms over 7 probes", "hang reports: 0",
                                               "RESULT: FAILED the line dropped"}));
}

TEST(TrialFinish, RacingFinishesPrintOneResult) {
  for (int round = 0; round < 50; round++) {
    Lines out;
    TrialFinish f(out.sink());
    std::atomic<int> won{0};
    std::vector<std::jthread> racers;
    for (int i = 0; i < 4; i++) {
      // Each racer passes its own number as text and as status, so the printed line and status()
      // must name the same winner.
      racers.emplace_back([&, i] { won += f.finish("outcome " + std::to_string(i), i) ? 1 : 0; });
    }
    // Destroying the jthreads joins them, so the checks below run after every finish has returned.
    racers.clear();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(out.results(), 1);
    EXPECT_EQ(out.all.front(), "RESULT: outcome " + std::to_string(f.status()));
  }
}

TEST(SlowPageWatch, TheMarkedPageGivesItsTimeInWholeSeconds) {
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  struct Case {
    std::chrono::milliseconds at;
    std::string text;
    std::string result;  // empty: none
  };
  // Times round to the nearest second: 6400 ms gives 6, 6500 ms gives 7 and 200 ms gives 0. The
  // mark may stand anywhere in the text, but its case must match.
  const Case cases[] = {
      {6400ms, "TVX-PAGE-OK", "RESULT: PAGE SHOWN after 6 s"},
      {6500ms, "TVX-PAGE-OK", "RESULT: PAGE SHOWN after 7 s"},
      {200ms, "Tavrix | TVX-PAGE-OK | footer", "RESULT: PAGE SHOWN after 0 s"},
      {3s, "Connessione in corso | TavrixLink 26.016", ""},
      {3s, "tvx-page-ok", ""},
  };
  for (const auto& c : cases) {
    Lines out;
    TrialFinish f(out.sink());
    SlowPageWatch w(f, start);
    w.report(c.text, start + c.at);
    if (c.result.empty()) {
      EXPECT_TRUE(out.all.empty()) << c.text;
    } else {
      EXPECT_EQ(out.all, std::vector<std::string>{c.result}) << c.text;
      EXPECT_EQ(f.status(), 0);
    }
  }
}

TEST(SlowPageWatch, TheTimeRunsOutOnlyAtTheLimit) {
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  Lines out;
  TrialFinish f(out.sink());
  SlowPageWatch w(f, start, 45s);
  // One millisecond short of the limit prints nothing, while exactly 45 s does: the limit itself
  // counts as run out.
  w.tick(start + 44999ms);
  EXPECT_TRUE(out.all.empty());
  w.tick(start + 45s);
  EXPECT_EQ(out.all, std::vector<std::string>{"RESULT: TIMEOUT"});
  EXPECT_EQ(f.status(), 0);
  w.report("TVX-PAGE-OK", start + 45s);
  EXPECT_EQ(out.results(), 1);
}

TEST(SlowPageWatch, APageThatShowsJustAsTheTimeRunsOutGivesOneResult) {
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  for (int round = 0; round < 200; round++) {
    Lines out;
    TrialFinish f(out.sink());
    SlowPageWatch w(f, start, 45s);
    // Counts both threads and the test itself, so report and tick are let go together and either
    // may come first.
    std::latch go(3);
    std::jthread page([&] {
      go.arrive_and_wait();
      w.report("TVX-PAGE-OK", start + 45s);
    });
    std::jthread limit([&] {
      go.arrive_and_wait();
      w.tick(start + 45s);
    });
    go.arrive_and_wait();
    // Both joins must come before out.all is read below, as that read takes no lock.
    page.join();
    limit.join();
    ASSERT_EQ(out.results(), 1) << "round " << round;
    EXPECT_TRUE(out.all[0] == "RESULT: TIMEOUT" || out.all[0] == "RESULT: PAGE SHOWN after 45 s") << out.all[0];
  }
}

TEST(SlowPageSettings, DelayFromTheEnvironmentAndTheSettingsLine) {
  struct Case {
    const char* value;  // nullptr: unset
    long long ms;
  };
  // Only a positive whole number is taken, with spaces around it allowed; zero, a negative number,
  // a word or trailing letters fall back to 6000.
  const Case cases[] = {{nullptr, 6000}, {"", 6000}, {"0", 6000}, {"-20", 6000}, {"soon", 6000},
                        {"250x", 6000},  {"250", 250}, {" 1500 ", 1500}};
  for (const auto& c : cases) {
    std::optional<testing::ScopedEnv> env;
    if (c.value) {
      env.emplace("TAVRIX_TEST_PAGE_DELAY_MS", c.value);
    } else {
      ::unsetenv("TAVRIX_TEST_PAGE_DELAY_MS");
    }
    EXPECT_EQ(slowPageDelay().count(), c.ms) << (c.value ? c.value : "unset");
  }
  // The wait prints as 6s when it is whole seconds and as 500ms otherwise; the line's rtt is text
  // and goes in as given.
  EXPECT_EQ(slowPageSettings(40123, 6s, "2500", 0s), "fake page on 40123, answers after 6s; line rtt 2500 ms; fixed wait 0s");
  EXPECT_EQ(slowPageSettings(8, 500ms, "100", 4s), "fake page on 8, answers after 500ms; line rtt 100 ms; fixed wait 4s");
}

// Runs handed tasks late, on a thread of its own, as a busy window thread would.
class SlowWindow {
 public:
  explicit SlowWindow(std::chrono::milliseconds late) : late_(late) {}
  // Joins without taking the lock, so nothing may call dispatch by then; a probe declared after
  // its window is destroyed before it.
  ~SlowWindow() {
    for (auto& t : tasks_) t.join();
  }
  WindowProbe::Dispatch dispatch() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mu_);
      // The delay runs on the new thread, outside the lock, so the caller gets control back at
      // once, as when posting to a real window.
      tasks_.emplace_back([fn = std::move(fn), late = late_] {
        std::this_thread::sleep_for(late);
        fn();
      });
    };
  }

 private:
  std::chrono::milliseconds late_;
  std::mutex mu_;
  std::deque<std::thread> tasks_;
};

TEST(WindowProbe, KeepsTheLongestWaitAndCountsTheTasksThatRan) {
  SlowWindow window(60ms);
  WindowProbe probe(window.dispatch(), 5ms);
  // Waits at most about 2 s for three probes, each of which takes at least 60 ms.
  for (int i = 0; i < 400 && probe.figures().probes < 3; i++) std::this_thread::sleep_for(5ms);
  probe.stop();
  auto f = probe.figures();
  EXPECT_GE(f.probes, 3);
  EXPECT_GE(f.longest.count(), 60);
}

TEST(WindowProbe, AWindowThatNeverAnswersShowsItsSilenceAsTheLongestWait) {
  std::atomic<int> handed{0};
  // Counts the task and drops it, so it never runs, like a window that hangs for good.
  WindowProbe probe([&](std::function<void()>) { handed++; }, 5ms);
  for (int i = 0; i < 400 && handed == 0; i++) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(120ms);
  // Read before stop(), while the dropped task is still pending: its age counts as a wait although
  // probes stays 0. After the 120 ms sleep the check asks for 100, which leaves some margin.
  auto f = probe.figures();
  probe.stop();
  EXPECT_EQ(f.probes, 0);
  EXPECT_GE(f.longest.count(), 100);
  EXPECT_EQ(handed.load(), 1) << "one task at a time: a hung window gets no pile of probes";
}

}  // namespace
}  // namespace tvx::app
