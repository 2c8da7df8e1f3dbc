#pragma once
#include <chrono>
#include <string>

namespace tvx {

using Duration = std::chrono::nanoseconds;

// The number-and-unit form of the log lines: 350ms, 2.3s, 1m5s, 1h2m0s.
std::string durationText(Duration d);

// Whole milliseconds, fractions dropped.
inline long long wholeMillis(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace tvx
