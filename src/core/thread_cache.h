#pragma once
// Tasks of their own on threads that are kept for the next task once done: on these machines a
// new thread takes up to a scheduler tick (about 4 ms) to start, a waiting one some microseconds.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tvx {

class ThreadCache {
 public:
  // At most `keepIdle` finished threads wait, each for up to `idleFor`, before they end.
  ThreadCache(std::size_t keepIdle, std::chrono::milliseconds idleFor);

  // Runs `task` on a waiting thread or a new one; false when no thread could be had.
  bool run(std::function<void()> task);

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace tvx
