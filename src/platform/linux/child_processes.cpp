#include "platform/child_processes.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace tvx::platform {

std::vector<pid_t> childProcesses(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  // Each thread keeps the children it started.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    long long child = 0;
    while (in >> child) {
      if (child > 0) out.push_back(static_cast<pid_t>(child));
    }
  }
  return out;
}

}  // namespace tvx::platform
