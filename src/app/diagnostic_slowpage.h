#pragma once
// --test-slowpage: the PC page from a local fake page that answers slowly, and when it shows.
#include <chrono>
#include <string>

#include "app/window_trial.h"
#include "core/duration.h"

namespace tvx::app {

// The trial's one result: the page seen, or the time run out, whichever comes first.
class SlowPageWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  SlowPageWatch(TrialFinish& finish, TimePoint start, std::chrono::nanoseconds limit = std::chrono::seconds(45))
      : finish_(finish), start_(start), limit_(limit) {}
  // A report of the window's text, seen at `now`.
  void report(const std::string& text, TimePoint now);
  // The time limit, checked at `now`.
  void tick(TimePoint now);

 private:
  TrialFinish& finish_;
  TimePoint start_;
  std::chrono::nanoseconds limit_;
};

// The fake page's delay: TAVRIX_TEST_PAGE_DELAY_MS when a number above 0, else 6 s.
std::chrono::milliseconds slowPageDelay();
// The line that tells how the trial is set up.
std::string slowPageSettings(int port, Duration delay, const std::string& rttMs, Duration fixedWait);

}  // namespace tvx::app
