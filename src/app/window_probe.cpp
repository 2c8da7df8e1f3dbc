#include "app/window_probe.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/task.h"

namespace tvx::app {

using SteadyClock = std::chrono::steady_clock;

// Outlives the probe: a task handed to a window that answers late still finds it.
struct WindowProbe::Shared {
  std::mutex mu;
  std::condition_variable_any ran;
  std::chrono::milliseconds longest{0};
  int probes = 0;
  std::optional<SteadyClock::time_point> waitingSince;
};

WindowProbe::WindowProbe(Dispatch dispatch, std::chrono::milliseconds every)
    : dispatch_(std::move(dispatch)), every_(every), shared_(std::make_shared<Shared>()) {
  task_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

WindowProbe::~WindowProbe() { stop(); }

void WindowProbe::stop() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

WindowProbe::Figures WindowProbe::figures() const {
  std::lock_guard lock(shared_->mu);
  Figures f{shared_->longest, shared_->probes};
  if (shared_->waitingSince) {
    auto so = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - *shared_->waitingSince);
    if (so > f.longest) f.longest = so;
  }
  return f;
}

void WindowProbe::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const auto sent = SteadyClock::now();
    {
      std::lock_guard lock(shared_->mu);
      shared_->waitingSince = sent;
    }
    dispatch_([s = shared_, sent] {
      std::lock_guard lock(s->mu);
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - sent);
      if (waited > s->longest) s->longest = waited;
      ++s->probes;
      s->waitingSince.reset();
      s->ran.notify_all();
    });
    // One task at a time: a hung window gets no pile of probes, and its silence is one long wait.
    {
      std::unique_lock lock(shared_->mu);
      if (!shared_->ran.wait(lock, stop, [this] { return !shared_->waitingSince.has_value(); })) return;
    }
    if (!sleepFor(stop, every_)) return;
  }
}

}  // namespace tvx::app
