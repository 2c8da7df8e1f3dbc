#include "linkupdate/stall_timer.h"

namespace tvx::linkupdate {

StallTimer::StallTimer(std::chrono::milliseconds period, std::function<void()> fire)
    : period_(period), fire_(std::move(fire)), due_(std::chrono::steady_clock::now() + period) {
  task_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock held(lock_);
    while (!stop.stop_requested()) {
      auto due = due_;
      if (std::chrono::steady_clock::now() >= due) {
        held.unlock();
        fire_();
        return;
      }
      // Re-arming only moves the due time later, so waking at the old one is soon enough.
      wake_.wait_until(held, stop, due, [] { return false; });
    }
  });
}

StallTimer::~StallTimer() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

void StallTimer::rearm() {
  std::lock_guard held(lock_);
  due_ = std::chrono::steady_clock::now() + period_;
}

}  // namespace tvx::linkupdate
