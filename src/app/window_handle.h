#pragma once
// The process-wide window handle: empty until start-up has installed the start scripts, and
// again once shutdown begins. Other tasks reach the window only through `onWindow`.
#include <functional>

#include "platform/window.h"

namespace tvx::app {

void publishWindow(platform::Window* w);
void withdrawWindow();
bool windowExists();

// Hands `fn` to the window's thread; false (and nothing runs) when there is no window.
bool onWindow(std::function<void(platform::Window&)> fn);

}  // namespace tvx::app
