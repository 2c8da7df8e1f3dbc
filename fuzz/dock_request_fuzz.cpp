// Any program of the user's may write to the dock socket, so no line may crash the parser, and
// only "desktop NAME" with a real PC name may reach the desktop request, lower-cased.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/dock_request.h"
#include "core/per_pc_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  int calls = 0;
  std::string asked;
  const pid_t pid = static_cast<pid_t>(size * 7919 + 1);
  std::string answer = tvx::app::dockRequest(line, [&](const std::string& pc) {
    ++calls;
    asked = pc;
    return pid;
  });

  // The fields as the C library splits text at white space, independently of the parser.
  std::vector<std::string> fields;
  std::istringstream in{std::string(line)};
  for (std::string f; in >> f;) fields.push_back(f);
  const bool valid = fields.size() == 2 && fields[0] == "desktop" && tvx::isPCName(fields[1]);

  if (!valid) {
    if (answer != "bad request" || calls != 0) std::abort();
    return 0;
  }
  std::string lower = fields[1];
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (calls != 1 || asked != lower || answer != "open " + std::to_string(pid)) std::abort();
  return 0;
}
