#pragma once
// A timer that fires once when it has not been re-armed for its whole period.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tvx::linkupdate {

class StallTimer {
 public:
  // `fire` runs on the timer's own task; it should only mark and cancel.
  StallTimer(std::chrono::milliseconds period, std::function<void()> fire);
  ~StallTimer();  // stops the timer; a firing that has begun completes first
  StallTimer(const StallTimer&) = delete;
  StallTimer& operator=(const StallTimer&) = delete;

  void rearm();

 private:
  std::chrono::milliseconds period_;
  std::function<void()> fire_;
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::chrono::steady_clock::time_point due_;
  std::jthread task_;
};

}  // namespace tvx::linkupdate
