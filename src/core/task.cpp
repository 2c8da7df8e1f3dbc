/*
 * Runs functions on threads of their own, either in a group that can be stopped and joined or
 * detached. A group shares one stop source, so a stop is final: later starts are refused.
 */
#include "core/task.h"

#include <condition_variable>
#include <system_error>

namespace tvx {

bool sleepFor(std::stop_token stop, std::chrono::nanoseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate stays false, so a spurious wakeup does not shorten the sleep; a stop or the time
  // limit ends it.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

Sleeper stoppableSleeper(std::stop_token stop) {
  return [stop](std::chrono::nanoseconds d) { sleepFor(stop, d); };
}

Tasks::~Tasks() { join(); }

bool Tasks::start(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  reapEnded();
  if (stop_.stop_requested()) return false;
  Entry& e = entries_.emplace_back();
  try {
    // The thread holds its own reference to `ended` and sets it last, so reapEnded() joins a
    // thread with almost nothing left to do.
    e.thread = std::jthread([fn = std::move(fn), token = stop_.get_token(), ended = e.ended] {
      fn(token);
      ended->set();
    });
  } catch (const std::system_error&) {
    // Removes the entry made above, which would otherwise count as running for good.
    entries_.pop_back();
    return false;
  }
  return true;
}

void Tasks::stop() { stop_.request_stop(); }

void Tasks::join() {
  stop();
  std::list<Entry> all;
  {
    std::lock_guard lock(mu_);
    all.swap(entries_);
  }
  // Joined outside the lock: a task that ends may start another, which is then refused.
  for (auto& e : all) {
    if (e.thread.joinable()) e.thread.join();
  }
}

std::size_t Tasks::running() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.ended->isSet() ? 0 : 1;
  return n;
}

void Tasks::reapEnded() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->ended->isSet()) {
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

bool runDetached(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tvx
