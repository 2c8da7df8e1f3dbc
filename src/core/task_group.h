#pragma once
// Tasks of their own that one owner starts and ends: each runs on a jthread with a stop token,
// finished ones are joined as new ones start, and the owner's end stops and joins the rest.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tvx {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { stopAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // False when the task cannot start (no thread to be had, or the group is stopping).
  bool start(std::function<void(std::stop_token)> fn);
  // Asks every task to stop and waits for them.
  void stopAll();

 private:
  struct Task {
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  std::mutex mu_;
  std::list<std::unique_ptr<Task>> tasks_;
  bool stopping_ = false;
};

}  // namespace tvx
