/*
 * Raises the process's soft limit on open files to its hard limit, which needs no privilege.
 */
#include "platform/limits.h"

#include <sys/resource.h>

namespace tvx::platform {

void raiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace tvx::platform
