#pragma once
// The process that a diagnostic mode looks at, found by its command line.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace tvx::app {

// The first process id that `pgrep -f` finds for `pattern`, 0 when none. The mode's own process
// names the pattern on its command line too and is never the answer.
pid_t processMatching(const std::string& pattern);

// The first of the process ids in pgrep's output that is not `self`, 0 when none.
pid_t firstOtherPid(std::string_view pgrepOutput, pid_t self);

}  // namespace tvx::app
