#pragma once
// Work on many items by a bounded number of tasks, so how much runs at once never depends on
// what a peer sends.
#include <cstddef>
#include <functional>
#include <thread>

namespace tvx {

// Starts a task; throws std::system_error when no thread can be had, as std::jthread does.
using TaskStarter = std::function<std::jthread(std::function<void()>)>;

// Runs work(i) for every i below n on at most `width` tasks at once (the caller's thread is one
// of them) and returns when all are done. When no further task can be started, those already
// running share the rest; nothing is left undone.
void forEachAtMost(std::size_t n, std::size_t width, const std::function<void(std::size_t)>& work,
                   const TaskStarter& start = {});

}  // namespace tvx
