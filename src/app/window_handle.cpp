#include "app/window_handle.h"

#include "app/context.h"

namespace tvx::app {

void WindowHandle::publish(platform::Window* w) {
  std::lock_guard lock(mu_);
  current_ = w;
}

void WindowHandle::withdraw() {
  std::lock_guard lock(mu_);
  current_ = nullptr;
}

bool WindowHandle::exists() const {
  std::lock_guard lock(mu_);
  return current_ != nullptr;
}

bool WindowHandle::onWindow(std::function<void(platform::Window&)> fn) {
  // The lock is held across dispatch so the window cannot be destroyed underneath it;
  // dispatch itself returns at once.
  std::lock_guard lock(mu_);
  if (!current_) return false;
  platform::Window* w = current_;
  w->dispatch([w, fn = std::move(fn)] { fn(*w); });
  return true;
}

void publishWindow(platform::Window* w) { app()->window.publish(w); }
void withdrawWindow() { app()->window.withdraw(); }
bool windowExists() { return app()->window.exists(); }
bool onWindow(std::function<void(platform::Window&)> fn) { return app()->window.onWindow(std::move(fn)); }

}  // namespace tvx::app
