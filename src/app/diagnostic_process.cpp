#include "app/diagnostic_process.h"

#include <unistd.h>

#include <charconv>

#include "core/text.h"
#include "platform/process.h"

namespace tvx::app {

pid_t firstOtherPid(std::string_view pgrepOutput, pid_t self) {
  for (const std::string& line : splitLines(pgrepOutput)) {
    const std::string field = trimSpace(line);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), pid);
    if (ec != std::errc() || end != field.data() + field.size() || pid <= 0) continue;
    if (pid != self) return pid;
  }
  return 0;
}

pid_t processMatching(const std::string& pattern) {
  process::Launch l;
  // "--" keeps a pattern that begins with a dash from being read as an option.
  l.argv = {"pgrep", "-f", "--", pattern};
  l.err = process::Output::Null;
  auto r = process::run(l, std::chrono::seconds(10));
  if (!r) return 0;
  return firstOtherPid(r->out, ::getpid());
}

}  // namespace tvx::app
