#pragma once
// The process's fatal errors: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) or an
// uncaught exception, on any thread.
#include "core/error.h"

namespace tvx::platform {

// From now on a fatal error writes what happened and the stack of every thread into `fd` (and
// to standard error), then lets the process die by the same signal, so its end looks the same
// to the system. The stacks are raw frames; `resolveFrames` names them afterwards. A later call
// replaces the file; `fd` stays the caller's.
Status captureFatalErrors(int fd);

// Puts the earlier handlers back when `fd` is the file being captured into; otherwise nothing.
void releaseFatalErrors(int fd);

}  // namespace tvx::platform
