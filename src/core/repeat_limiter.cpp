/*
 * Counts each text in a map entry with its own window, and sweeps the map once it holds kTexts
 * texts and a new one arrives.
 */
#include "core/repeat_limiter.h"

#include <iterator>

namespace tvx {
namespace {
constexpr std::size_t kTexts = 256;
}  // namespace

RepeatLimiter::RepeatLimiter(std::size_t burst, std::chrono::steady_clock::duration window, Clock clock)
    : burst_(burst), window_(window), clock_(std::move(clock)) {}

RepeatLimiter::Verdict RepeatLimiter::check(const std::string& text) {
  const auto now = clock_();
  if (seen_.size() >= kTexts && seen_.find(text) == seen_.end()) {
    for (auto it = seen_.begin(); it != seen_.end();) {
      it = now - it->second.since >= window_ ? seen_.erase(it) : std::next(it);
    }
    // Hundreds of different texts within one window are no repetition; start counting anew.
    if (seen_.size() >= kTexts) seen_.clear();
  }
  auto [it, fresh] = seen_.try_emplace(text, Seen{now});
  Seen& s = it->second;
  // With burst 2 and a 60 s window, calls at 0, 1, 2 and 3 s give pass, pass, drop, drop; at 61 s
  // it passes with leftOut 2.
  if (!fresh && now - s.since >= window_) {
    s.since = now;
    s.passed = 0;
  }
  if (s.passed >= burst_) {
    s.leftOut++;
    return {};
  }
  s.passed++;
  Verdict v{true, s.leftOut};
  s.leftOut = 0;
  return v;
}

}  // namespace tvx
