#pragma once
// The desktop launch's window system over the native bridge: the real watchers of the client's
// window, the guard, and the permission latch of this app run.
#include <functional>
#include <memory>
#include <string>

#include "app/desktop_windows.h"

namespace tvx::app {

struct NativeDesktopHooks {
  std::function<void(const std::string& text)> notice;                          // the page's notice line
  std::function<std::string()> pc;                                               // the current PC
  std::function<bool()> testMode;
};

std::unique_ptr<DesktopWindows> nativeDesktopWindows(NativeDesktopHooks hooks);

}  // namespace tvx::app
