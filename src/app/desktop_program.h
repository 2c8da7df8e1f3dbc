#pragma once
// Where the desktop client is: beside the app's own executable, else where a package put it.
#include <string>
#include <vector>

#include "core/error.h"

namespace tvx::app {

std::vector<std::string> desktopProgramCandidates();
// The first candidate that exists and is not a folder.
Result<std::string> desktopProgram(const std::vector<std::string>& candidates = desktopProgramCandidates());

}  // namespace tvx::app
