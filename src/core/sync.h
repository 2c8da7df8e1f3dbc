#pragma once
// Queues with room for N that can be closed, close-once signals, and the clock and sleeper that
// timed loops take.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace tvx {

template <typename T>
class Queue {
 public:
  explicit Queue(std::size_t room) : room_(room) {}

  // Puts without waiting; false when the queue is full or closed.
  bool tryPut(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= room_) return false;
    items_.push_back(std::move(v));
    cv_.notify_one();
    return true;
  }

  // Waits for an item; nothing once the queue is closed and empty.
  std::optional<T> take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready(); });
    return popIfAny();
  }

  std::optional<T> take(std::chrono::nanoseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return ready(); });
    return popIfAny();
  }

  // Waits until an item arrives, the queue is closed or `stop` is requested.
  std::optional<T> take(std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return ready(); });
    return popIfAny();
  }

  // Refuses later puts and wakes every taker; items already in it can still be taken.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::optional<T> tryTake() {
    std::lock_guard lock(mu_);
    return popIfAny();
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  bool ready() const { return closed_ || !items_.empty(); }
  std::optional<T> popIfAny() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  std::size_t room_;
  bool closed_ = false;
};

// A signal that is set once and stays set.
class Event {
 public:
  void set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool isSet() const {
    std::lock_guard lock(mu_);
    return set_;
  }
  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return set_; });
  }
  // True when set before `limit` passed.
  bool wait(std::chrono::nanoseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

inline Clock realClock() {
  return [] { return std::chrono::steady_clock::now(); };
}
inline Sleeper realSleeper() {
  return [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
}

// A clock that only moves when its sleeper is called, for tests of timed loops.
class FakeTime {
 public:
  Clock clock() {
    return [this] {
      std::lock_guard lock(mu_);
      return now_;
    };
  }
  Sleeper sleeper() {
    return [this](std::chrono::nanoseconds d) {
      std::lock_guard lock(mu_);
      now_ += d;
      slept_ += d;
    };
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::chrono::nanoseconds slept() const {
    std::lock_guard lock(mu_);
    return slept_;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point now_{};
  std::chrono::nanoseconds slept_{0};
};

}  // namespace tvx
