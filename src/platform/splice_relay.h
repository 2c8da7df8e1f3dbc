#pragma once
// Bytes carried between two connected sockets both ways, through the kernel where it can.

namespace tvx::platform {

// Carries both directions on the calling thread until either side ends or fails; one thread per
// pair keeps a thousand open connections cheap. Neither descriptor is closed.
void relay(int a, int b);

}  // namespace tvx::platform
