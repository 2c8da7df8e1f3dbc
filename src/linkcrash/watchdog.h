#pragma once
// The window's watchdog: notices from a task of its own when the window's thread stops
// answering, and writes one hang report with every thread's stack for each such silence.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace tvx::linkcrash {

// The clocks and the wait the watchdog runs on, so a test can move time itself.
struct WatchdogTime {
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  // The wall clock moves on while the machine sleeps, which the monotonic one does not.
  std::function<std::chrono::system_clock::time_point()> wall;
  // Waits `d`, or less when `stop` is requested; false when it was.
  std::function<bool(std::stop_token stop, std::chrono::nanoseconds d)> wait;

  static WatchdogTime real();
};

struct WatchdogOptions {
  std::string supportDir;
  // Hands a function to the window's thread and returns at once.
  std::function<void(std::function<void()>)> dispatch;
  std::chrono::nanoseconds limit = std::chrono::seconds(20);
  // Lines about the app's situation for the report; may be empty.
  std::function<std::string()> extraText;
  WatchdogTime time = WatchdogTime::real();
  // Every thread's stack; empty means the process's own, with names.
  std::function<std::string()> stacks;
};

class Watchdog {
 public:
  explicit Watchdog(WatchdogOptions opts);
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Ends the watchdog; calling it again does nothing.
  void stop();

  // A quarter of the limit, at least 50 ms.
  static std::chrono::nanoseconds tickFor(std::chrono::nanoseconds limit);

 private:
  struct Answer;
  void run(std::stop_token stop, WatchdogOptions opts);
  std::shared_ptr<Answer> answer_;
  std::jthread task_;
};

}  // namespace tvx::linkcrash
