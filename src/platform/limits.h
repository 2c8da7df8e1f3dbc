#pragma once

namespace tvx::platform {

// Raises the soft limit of open files to the hard one: every forwarded connection costs
// several descriptors, and the default soft limit would cap them at a few hundred.
void raiseFileLimit();

}  // namespace tvx::platform
