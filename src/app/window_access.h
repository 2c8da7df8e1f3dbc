#pragma once
// Other programs' windows in the app's own terms: placements, success flags and log lines over
// the native bridge, and the window system the desktop watchers are given.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_settings.h"
#include "platform/windows.h"

namespace tvx::app {

struct FoundBounds {
  Placement bounds;  // truncated toward zero; all zero when not found
  bool found = false;
};

FoundBounds windowBounds(pid_t pid);
// One placement per active display, at most 8.
std::vector<Placement> displays();
// Both log "accessibility: could not move/resize the window, error %d" when refused.
bool moveWindow(platform::AxState& ax, pid_t pid, std::int64_t x, std::int64_t y);
bool resizeWindow(platform::AxState& ax, pid_t pid, std::int64_t w, std::int64_t h);
int appResponds(pid_t pid);
bool captureWindow(pid_t pid, const std::string& path);
void testQuietWindow(unsigned long nativeHandle);

// Within two points of one of the displays.
bool fitsOnDisplays(const Placement& p, const std::vector<Placement>& displays);

// What the desktop watchers read and steer; the native bridge in the app, fakes in tests.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::optional<Placement> bounds(pid_t pid) = 0;
  virtual std::vector<Placement> displays() = 0;
  virtual bool move(pid_t pid, std::int64_t x, std::int64_t y) = 0;
  virtual bool resize(pid_t pid, std::int64_t w, std::int64_t h) = 0;
  virtual bool activate(pid_t pid) = 0;
  virtual bool acceptInfo(pid_t pid) = 0;
  virtual int responds(pid_t pid) = 0;
  virtual bool trusted(bool prompt) = 0;
};

// The native bridge; `ax` keeps the last refused move's error and outlives the result.
std::unique_ptr<WindowSystem> nativeWindowSystem(platform::AxState& ax);

}  // namespace tvx::app
