#pragma once
// The watchers of a desktop client's window, while the client runs: appearance, placing,
// following, information dialogs and hangs. Each ends when `ended` is requested; time comes
// from the clock and the pause given, so tests run the long loops at once.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "app/desktop_settings.h"
#include "app/window_access.h"
#include "core/duration.h"
#include "core/sync.h"

namespace tvx::app {

// Waits `d`, or less when `ended` is requested meanwhile.
using Pause = std::function<void(Duration d, std::stop_token ended)>;
Pause realPause();

struct WatchTime {
  Clock clock = realClock();
  Pause pause = realPause();
};

// Clears the page notice when the window shows up or the limit passes, and brings the window to
// the front outside test mode.
void whenWindowAppears(WindowSystem& ws, const WatchTime& t, pid_t pid, Duration limit, std::stop_token ended,
                       bool testMode, const std::function<void(const std::string&)>& notice);

// Puts the window at `wanted` once it has appeared, until it stayed there for two polls.
void place(WindowSystem& ws, const WatchTime& t, pid_t pid, const Placement& wanted, Duration limit,
           std::stop_token ended);

struct Followed {
  Placement last;  // the last steady placement on a display, all zero when none
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> polls;  // steady one-second polls per size
};

// Reads the window every second until `ended`.
Followed follow(WindowSystem& ws, const WatchTime& t, pid_t pid, std::stop_token ended);

// Accepts the client's information dialogs for the user.
void watchDialogs(WindowSystem& ws, const WatchTime& t, pid_t pid, std::stop_token ended);

struct HangWatch {
  std::string pc;       // in capitals in the texts
  std::string logPath;  // the client's log, whose end goes into the report
  Duration interval = std::chrono::seconds(5);
  bool testMode = false;
  // Saves the report of kind "hang" with this text and starts sending it.
  std::function<void(const std::string& text)> report;
};

// Reports a client that answered once and then stopped for four polls; after the first
// minute it also asks for a relaunch through `hung`.
void watchDesktopHung(WindowSystem& ws, const WatchTime& t, pid_t pid, const HangWatch& h, std::stop_token ended,
                      Queue<bool>& hung);

// Asks once per app run (the latch is the app's) for the permission placing needs.
struct AccessibilityLatch {
  std::once_flag asked;
};
bool requestAccessibility(WindowSystem& ws, AccessibilityLatch& latch, const std::function<void()>& explain);

}  // namespace tvx::app
