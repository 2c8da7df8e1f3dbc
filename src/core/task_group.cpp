/*
 * Owns a list of heap-allocated tasks; start() clears out finished ones, and stopAll() ends the
 * rest and refuses new ones.
 */
#include "core/task_group.h"

#include <system_error>

namespace tvx {

bool TaskGroup::start(std::function<void(std::stop_token)> fn) {
  // Declared before the lock and so destroyed after it is released: the joins happen without
  // holding mu_.
  std::list<std::unique_ptr<Task>> finished;
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if ((*it)->done) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  auto task = std::make_unique<Task>();
  Task* t = task.get();
  try {
    t->thread = std::jthread([t, fn = std::move(fn)](std::stop_token stop) {
      fn(stop);
      t->done = true;
    });
  } catch (const std::system_error&) {
    return false;
  }
  tasks_.push_back(std::move(task));
  return true;
  // `finished` joins its threads here, each already at its end.
}

void TaskGroup::stopAll() {
  std::list<std::unique_ptr<Task>> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    all.swap(tasks_);
  }
  // Every task is asked first, then clear() joins them, so they wind down side by side.
  for (auto& t : all) t->thread.request_stop();
  all.clear();
}

}  // namespace tvx
