/*
 * Reads the build's configuration by position: the first three lines that are not blank, with any
 * later ones ignored.
 */
#include "app/config.h"

#include <vector>

#include "core/settings.h"
#include "core/text.h"

namespace tvx::app {

Result<Config> readConfig() { return readConfig(settings()->config); }

Result<Config> readConfig(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trimSpace(text.substr(pos, end - pos));
    if (!line.empty()) lines.push_back(std::move(line));
    pos = end + 1;
  }
  if (lines.size() < 3) return Error("config: three lines are needed");
  // Cuts a port off the PC name: "pc7:3389" gives "pc7", and without a colon the whole line stays.
  return Config{lines[0], lines[1], lines[2].substr(0, lines[2].find(':'))};
}

}  // namespace tvx::app
