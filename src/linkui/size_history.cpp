/*
 * Keeps a ranked list of window sizes by time used and words such a time for display.
 */
#include "linkui/size_history.h"

#include <algorithm>

namespace tvx::linkui {

std::vector<SizeUse> RecordSizeUse(std::vector<SizeUse> history, std::int64_t w, std::int64_t h, std::int64_t n,
                                   const std::string& d) {
  if (w <= 0 || h <= 0 || n <= 0) return history;
  bool found = false;
  for (auto& e : history) {
    if (e.w == w && e.h == h) {
      e.seconds += n;
      e.last = d;
      found = true;
    }
  }
  if (!found) history.push_back({w, h, n, d});
  // Sizes with equal time keep their order, so a newly added one ranks behind the older. Sorting
  // must come before the cut, which drops the end of the list.
  std::stable_sort(history.begin(), history.end(),
                   [](const SizeUse& a, const SizeUse& b) { return a.seconds > b.seconds; });
  if (history.size() > keptSizes) history.resize(keptSizes);
  return history;
}

std::string UsedLabel(std::int64_t seconds, const std::string& hourUnit, const std::string& minuteUnit) {
  if (seconds >= 3600) return std::to_string(seconds / 3600) + " " + hourUnit;
  // Both units round down: 3599 seconds give 59 minutes, 3600 give 1 hour.
  return std::to_string(std::max<std::int64_t>(seconds, 0) / 60) + " " + minuteUnit;
}

}  // namespace tvx::linkui
