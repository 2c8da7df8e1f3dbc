#pragma once
// Names for the raw frames of a stack dump, looked up when the report is made.
#include <string>
#include <string_view>

namespace tvx::platform {

// Rewrites the raw frames in `text` with function names and source lines where the binaries
// have symbols and are still the ones that ran; every other line stays as it is.
std::string resolveFrames(std::string_view text);

}  // namespace tvx::platform
