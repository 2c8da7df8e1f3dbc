#pragma once

namespace tvx::platform {

// Writes to a peer that has gone must fail with an error the caller handles, not end the
// process; made once at start-up, before any thread exists.
void ignoreBrokenPipe();

}  // namespace tvx::platform
