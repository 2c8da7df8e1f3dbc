#pragma once
// The home folders shared with the PC as drives of the desktop session.
#include <optional>
#include <string>
#include <vector>

namespace tvx::app {

// "/drive:NAME,PATH" for each entry naming an existing folder inside `home`. Entries that leave
// the home folder (an absolute path, "..", a symbolic link pointing out of it) or that the
// client's argument syntax would split (a comma, a control character) are passed over.
std::vector<std::string> driveArgs(const std::optional<std::vector<std::string>>& folders, const std::string& home);

}  // namespace tvx::app
