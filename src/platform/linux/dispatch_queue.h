#pragma once
// Functions handed to the window's thread, run there in the order handed, dropped once the
// window is gone.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tvx::platform::linux_impl {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  // `wake` asks the window's loop to call drain() soon; it is called at most once per batch.
  using Wake = std::function<void(std::shared_ptr<DispatchQueue>)>;
  explicit DispatchQueue(Wake wake) : wake_(std::move(wake)) {}

  void push(std::function<void()> fn) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      items_.push_back(std::move(fn));
      if (!scheduled_) scheduled_ = wake = true;
    }
    if (wake) wake_(shared_from_this());
  }

  // Runs the functions that were waiting when it was called; true when more arrived since, so
  // the loop gets to handle its own events between batches.
  bool drain() {
    std::size_t n;
    {
      std::lock_guard lock(mu_);
      n = items_.size();
    }
    for (; n > 0; --n) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (ended_ || items_.empty()) break;
        fn = std::move(items_.front());
        items_.pop_front();
      }
      fn();
    }
    std::lock_guard lock(mu_);
    if (ended_ || items_.empty()) {
      scheduled_ = false;
      return false;
    }
    return true;
  }

  // From now on nothing is run: waiting functions are dropped, later ones refused.
  void end() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      dropped.swap(items_);
    }
    // Destroyed outside the lock: a captured object's destructor may dispatch again.
  }

  bool ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  Wake wake_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
  bool ended_ = false;
};

}  // namespace tvx::platform::linux_impl
