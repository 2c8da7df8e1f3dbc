#include "app/window_handle.h"

#include <mutex>

namespace tvx::app {
namespace {
std::mutex mu;
platform::Window* current = nullptr;
}  // namespace

void publishWindow(platform::Window* w) {
  std::lock_guard lock(mu);
  current = w;
}

void withdrawWindow() {
  std::lock_guard lock(mu);
  current = nullptr;
}

bool windowExists() {
  std::lock_guard lock(mu);
  return current != nullptr;
}

bool onWindow(std::function<void(platform::Window&)> fn) {
  // The lock is held across dispatch so the window cannot be destroyed underneath it;
  // dispatch itself returns at once.
  std::lock_guard lock(mu);
  if (!current) return false;
  platform::Window* w = current;
  w->dispatch([w, fn = std::move(fn)] { fn(*w); });
  return true;
}

}  // namespace tvx::app
