#include "core/thread_cache.h"

#include "core/task.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tvx {

struct ThreadCache::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::size_t idle = 0;
  std::size_t keepIdle;
  std::chrono::milliseconds idleFor;
};

namespace {

// Runs the first task, then others handed over while the thread waits; ends when none comes.
void work(const std::shared_ptr<ThreadCache::Shared>& s, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;  // what the task held goes now, not when the next one comes
    std::unique_lock lock(s->mu);
    if (s->idle >= s->keepIdle) return;
    s->idle++;
    bool got = s->cv.wait_for(lock, s->idleFor, [&] { return !s->tasks.empty(); });
    s->idle--;
    if (!got) return;
    task = std::move(s->tasks.front());
    s->tasks.pop_front();
  }
}

}  // namespace

ThreadCache::ThreadCache(std::size_t keepIdle, std::chrono::milliseconds idleFor) : s_(std::make_shared<Shared>()) {
  s_->keepIdle = keepIdle;
  s_->idleFor = idleFor;
}

bool ThreadCache::run(std::function<void()> task) {
  {
    std::lock_guard lock(s_->mu);
    // Each waiting thread takes one task; only beyond them is a new thread needed.
    if (s_->idle > s_->tasks.size()) {
      s_->tasks.push_back(std::move(task));
      s_->cv.notify_one();
      return true;
    }
  }
  // An idle thread ends by itself after idleFor.
  return runDetached([s = s_, task = std::move(task)]() mutable { work(s, std::move(task)); });
}

}  // namespace tvx
