#pragma once
// What the desktop launch asks of the window system while a client runs: the displays, the
// accessibility permission, and the watchers that find, place, follow and test the client's
// window. The native bridge provides the full set; until a platform has one, `screenOnly`
// knows the screen and watches nothing.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop_settings.h"
#include "core/duration.h"
#include "core/sync.h"
#include "platform/screen.h"

namespace tvx::app {

struct FollowResult {
  Placement last;  // the last steady placement on a display, all zero when none
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> polls;  // one-second polls at each size
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  virtual platform::ScreenRect mainScreen() = 0;
  virtual std::vector<platform::ScreenRect> displays() = 0;
  virtual double screenScale() = 0;
  // Trusted for accessibility, asked without a prompt.
  virtual bool trusted() = 0;
  virtual bool requestAccessibility() = 0;
  virtual void guardDesktop(pid_t pid) = 0;
  // Each runs until its own end or until `ended` is requested.
  virtual void whenWindowAppears(pid_t pid, Duration limit, std::stop_token ended) = 0;
  virtual void place(pid_t pid, const Placement& wanted, Duration limit, std::stop_token ended) = 0;
  virtual FollowResult follow(pid_t pid, std::stop_token ended) = 0;
  virtual void watchDialogs(pid_t pid, std::stop_token ended) = 0;
  // A hang report goes to `report`, which files it and returns at once.
  virtual void watchDesktopHung(pid_t pid, const std::string& logPath, std::stop_token ended, Queue<bool>& hung,
                                const std::function<void(const std::string& text)>& report) = 0;
};

// The screen from the platform, no accessibility, no window watching; the page notice is
// cleared through `notice` when the appearance watcher's time is up.
std::unique_ptr<DesktopWindows> screenOnlyWindows(std::function<void(const std::string&)> notice);

}  // namespace tvx::app
