#pragma once
// The stacks of all the process's threads, for hang reports and crash reports.
#include <chrono>
#include <cstddef>
#include <string>

namespace tvx::platform {

struct StackLimits {
  std::size_t maxBytes = 1 << 20;
  // A thread that does not answer within this (it may block signals, or be wedged) is listed
  // without its stack, so it cannot hold up the dump.
  std::chrono::milliseconds perThread{500};
  std::chrono::milliseconds overall{5000};
};

// Every thread's stack as raw frames, the calling thread first; at most `maxBytes`.
std::string threadStacks(const StackLimits& limits = {});

}  // namespace tvx::platform
