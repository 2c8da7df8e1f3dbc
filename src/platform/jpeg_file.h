#pragma once
// A JPEG copy of a PNG picture, for the self tests that hand a photo to other programs.
#include <string>

#include "core/error.h"

namespace tvx::platform {

// Writes `jpeg` (mode 0600) from the picture in `png` at `quality` (1 to 100).
Status writeJpegOf(const std::string& png, const std::string& jpeg, int quality);

}  // namespace tvx::platform
