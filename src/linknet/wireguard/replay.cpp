#include "linknet/wireguard/replay.h"

namespace tvx::linknet::wg {

bool ReplayWindow::fresh(std::uint64_t counter) const {
  if (counter >= rejectAfterMessages) return false;
  if (!any_ || counter > greatest_) return true;
  if (greatest_ - counter >= size) return false;
  std::uint64_t bit = counter % (words * 64);
  return (bits_[bit / 64] >> (bit % 64) & 1) == 0;
}

bool ReplayWindow::accept(std::uint64_t counter) {
  if (!fresh(counter)) return false;
  if (!any_ || counter > greatest_) {
    // Clears the words the window slides over; a jump past the whole window clears all of them.
    std::uint64_t fromWord = any_ ? greatest_ / 64 : 0;
    std::uint64_t toWord = counter / 64;
    if (!any_ || toWord - fromWord >= words) {
      bits_.fill(0);
    } else {
      for (std::uint64_t w = fromWord + 1; w <= toWord; w++) bits_[w % words] = 0;
    }
    greatest_ = counter;
    any_ = true;
  }
  std::uint64_t bit = counter % (words * 64);
  bits_[bit / 64] |= 1ULL << (bit % 64);
  return true;
}

}  // namespace tvx::linknet::wg
