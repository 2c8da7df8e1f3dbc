#pragma once
// The window of transport counters already seen: a counter is taken once, and one too far
// behind the newest is refused.
#include <array>
#include <cstdint>

namespace tvx::linknet::wg {

class ReplayWindow {
 public:
  static constexpr std::uint64_t size = 2048 - 64;
  // Counters at or past this are never taken: the sender must have rekeyed long before.
  static constexpr std::uint64_t rejectAfterMessages = UINT64_MAX - (1ULL << 13);

  // Whether the counter could still be taken; asked before decrypting, so a stale packet costs nothing.
  bool fresh(std::uint64_t counter) const;
  // Takes a counter of an authenticated packet; false when it was seen or fell out of the window.
  bool accept(std::uint64_t counter);

 private:
  static constexpr std::size_t words = 2048 / 64;
  std::array<std::uint64_t, words> bits_{};
  std::uint64_t greatest_ = 0;
  bool any_ = false;
};

}  // namespace tvx::linknet::wg
