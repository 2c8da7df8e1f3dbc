/*
 * Looks for the desktop client along an ordered list of paths and takes the first that fits, so
 * one beside the app wins over an installed one.
 */
#include "app/desktop_program.h"

#include <filesystem>

#include "platform/paths.h"

namespace tvx::app {

std::vector<std::string> desktopProgramCandidates() {
  std::string exe = executablePath();
  std::string dir = exe.substr(0, exe.rfind('/') == std::string::npos ? 0 : exe.rfind('/'));
  return {dir + "/sdl-freerdp-x86_64", "/opt/homebrew/bin/sdl-freerdp", "/usr/local/bin/sdl-freerdp"};
}

Result<std::string> desktopProgram(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    // The error-code overloads don't throw; a path that cannot be examined counts as absent.
    if (std::filesystem::exists(c, ec) && !std::filesystem::is_directory(c, ec)) return c;
  }
  return Error("the desktop program (sdl-freerdp) is not installed");
}

}  // namespace tvx::app
