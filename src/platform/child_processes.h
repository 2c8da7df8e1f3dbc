#pragma once
// The processes that a process started and that still run.
#include <sys/types.h>

#include <vector>

namespace tvx::platform {

// The direct children of `pid`; empty when it has none or is gone.
std::vector<pid_t> childProcesses(pid_t pid);

}  // namespace tvx::platform
