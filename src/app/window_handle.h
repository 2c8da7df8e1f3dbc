#pragma once
// The window handle: empty until start-up has installed the start scripts, and again once
// shutdown begins. Other tasks reach the window only through `onWindow`.
#include <functional>
#include <mutex>

#include "platform/window.h"

namespace tvx::app {

class WindowHandle {
 public:
  void publish(platform::Window* w);
  void withdraw();
  bool exists() const;
  // Hands `fn` to the window's thread; false (and nothing runs) when there is no window.
  bool onWindow(std::function<void(platform::Window&)> fn);

 private:
  mutable std::mutex mu_;
  platform::Window* current_ = nullptr;
};

// The same for the running app's window.
void publishWindow(platform::Window* w);
void withdrawWindow();
bool windowExists();
bool onWindow(std::function<void(platform::Window&)> fn);

}  // namespace tvx::app
