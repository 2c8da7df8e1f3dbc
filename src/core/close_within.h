#pragma once
// Bounds a close that may hang, such as the node's at shutdown.
#include <chrono>
#include <functional>

namespace tvx {

// Runs `close` on a task of its own; true when it ended within the limit. A late close goes on
// running.
bool CloseWithin(std::function<void()> close, std::chrono::nanoseconds limit);

}  // namespace tvx
