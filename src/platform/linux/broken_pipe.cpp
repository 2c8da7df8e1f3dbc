#include "platform/broken_pipe.h"

#include <signal.h>

namespace tvx::platform {

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace tvx::platform
