#include "app/diagnostic_samples.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tvx::app {

int medianMs(std::vector<int> samples) {
  std::erase_if(samples, [](int s) { return s < 0; });
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

std::string samplesText(const std::vector<int>& samples) { return fmt::format("[{}]", fmt::join(samples, " ")); }

}  // namespace tvx::app
