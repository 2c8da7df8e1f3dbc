#pragma once
// Tasks of their own: a group whose tasks are all stopped and joined before it goes, a sleep that
// a stop cuts short, and the one way to start a task that may outlive its caller.
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/sync.h"

namespace tvx {

// Sleeps for `d` or until `stop` is requested; false when stopped.
bool sleepFor(std::stop_token stop, std::chrono::nanoseconds d);

// A sleeper that a stop cuts short, for loops that check `stop` after each pause.
Sleeper stoppableSleeper(std::stop_token stop);

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  // Stops every task and waits for each to end.
  ~Tasks();

  // Runs `fn` on a task of its own with the group's stop token; false when no thread could be
  // had or the group is stopping (nothing runs then).
  bool start(std::function<void(std::stop_token)> fn);

  // Asks every task, running or started later, to stop.
  void stop();
  // Stops, then waits for every task to end.
  void join();

  std::stop_token token() const { return stop_.get_token(); }
  // Tasks not yet ended.
  std::size_t running() const;

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<Event> ended = std::make_shared<Event>();
  };
  void reapEnded();  // with mu_ held

  mutable std::mutex mu_;
  std::stop_source stop_;
  std::list<Entry> entries_;
};

// Starts `fn` on a task that nobody waits for: only for work that ends by itself within its own
// time limit and holds nothing but what it owns. False when no thread could be had.
bool runDetached(std::function<void()> fn);

}  // namespace tvx
