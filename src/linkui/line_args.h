#pragma once
// The desktop client's arguments adapted to the line: a slow one drops what costs bandwidth.
#include <string>
#include <vector>

namespace tvx::linkui {

std::vector<std::string> LineArgs(std::vector<std::string> args, bool slowLineSetting, bool slowLine);

}  // namespace tvx::linkui
