#pragma once
// The reaction-time samples of the latency self test: −1 for a sample that timed out.
#include <string>
#include <vector>

namespace tvx::app {

// Negative samples dropped, the rest sorted, the one at index n/2 (the upper middle for an
// even count); −1 when none is left.
int medianMs(std::vector<int> samples);

// The samples as the test prints them: "[120 -1 95]".
std::string samplesText(const std::vector<int>& samples);

}  // namespace tvx::app
