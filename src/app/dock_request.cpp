#include "app/dock_request.h"

#include <vector>

#include "core/per_pc_names.h"
#include "core/text.h"

namespace tvx::app {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::string dockRequest(std::string_view line, const std::function<pid_t(const std::string& pc)>& serve) {
  auto f = fields(line);
  // The name goes on to the PC choice and the window; only a host-name label may.
  if (f.size() != 2 || f[0] != "desktop" || !isPCName(f[1])) return "bad request";
  return "open " + std::to_string(serve(toLower(f[1])));
}

}  // namespace tvx::app
