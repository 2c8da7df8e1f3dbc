#pragma once
// Lets the same text through a few times per window and counts the rest, so a peer or a local
// process that provokes one log line over and over cannot grow the log without end.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace tvx {

class RepeatLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  RepeatLimiter(std::size_t burst, std::chrono::steady_clock::duration window, Clock clock);

  struct Verdict {
    bool pass = false;
    std::size_t leftOut = 0;  // repeats dropped since this text last passed, when it passes
  };
  Verdict check(const std::string& text);

 private:
  struct Seen {
    std::chrono::steady_clock::time_point since;
    std::size_t passed = 0;
    std::size_t leftOut = 0;
  };
  std::size_t burst_;
  std::chrono::steady_clock::duration window_;
  Clock clock_;
  std::map<std::string, Seen> seen_;  // bounded: old windows are swept when it grows
};

}  // namespace tvx
