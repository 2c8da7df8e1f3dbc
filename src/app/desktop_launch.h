#pragma once
// Opening the current PC's Windows desktop: one client at a time for the whole app, started
// with its arguments on standard input, supervised until it exits, and its end turned into a
// silent close, a relaunch, a crash report or a notice on the page. A stop of its task group
// (the app quitting) ends the client and the session.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/desktop_bundle.h"
#include "app/desktop_settings.h"
#include "app/desktop_windows.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/sync.h"
#include "core/task.h"
#include "linknet/line.h"

namespace tvx::app {

// What a launch calls on beyond itself; each has the app's own default.
struct LaunchParts {
  std::function<Result<std::string>()> program;              // the client program
  // The PC's own app around the client: the client to run, and why the given one is kept.
  std::function<BundleAnswer(const std::string& client, const std::string& pc)> bundle;
  // Returns once the user may go in, or at once when `quit` is requested.
  std::function<void(const std::string& pc, std::stop_token quit)> knock;
  std::function<linknet::Line(const std::string& pc)> line;  // the line to the PC
  std::function<int(Duration limit)> sessionScale;           // the PC session's scale, 0 unknown
  std::function<void(const std::string& text)> notice;       // the page's notice line
  std::function<void(int code, const std::string& user, bool failed, const linknet::Line&)> refused;
  std::function<std::string()> keyboardArg;                  // empty: none
  // Saves a report and sends what waits; `quit` ends the sending, keeping what is unsent.
  std::function<void(const std::string& kind, const std::string& text, std::stop_token quit)> crashReport;
  std::shared_ptr<DesktopWindows> windows;
  std::function<std::string()> home;   // the user's home folder, for the shared folders
  std::function<std::string()> today;  // year-month-day
  Clock clock = realClock();
};

// The app's own parts: the real client, the line, the scale request, the page.
LaunchParts defaultLaunchParts();

class DesktopLauncher {
 public:
  // The sessions and their reports run on a group of the launcher's own, stopped and joined
  // when it goes.
  explicit DesktopLauncher(LaunchParts parts = defaultLaunchParts());
  // They run on `tasks` (the app's), which is stopped and joined before it goes.
  DesktopLauncher(LaunchParts parts, Tasks& tasks);
  ~DesktopLauncher();
  DesktopLauncher(const DesktopLauncher&) = delete;
  DesktopLauncher& operator=(const DesktopLauncher&) = delete;

  // Returns at once; does nothing while a launch holds the desktop lock.
  void startDesktop(const std::string& user, const std::string& password);

  // The running client's process id, 0 when none.
  pid_t desktopProcess() const;
  // Appended last to the client's arguments; for the diagnostics.
  void setExtraArgs(std::vector<std::string> args);
  // A desktop host reached directly on 3389, without the knock; for the diagnostics.
  void setDirectHost(std::string host);
  // True while a launch holds the lock.
  bool busy() const;
  // Waits until no launch runs, up to `limit`; for tests and shutdown.
  bool waitIdle(Duration limit) const;

  struct State;

 private:
  std::unique_ptr<Tasks> own_;
  std::shared_ptr<State> s_;
};

// The log line of the arguments: from the third on, the password written as "/p:***".
std::string loggedArgs(const std::vector<std::string>& args);

}  // namespace tvx::app
