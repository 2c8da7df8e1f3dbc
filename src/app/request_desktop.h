#pragma once
// A desktop asked for from outside the window: by a PC's own app over the dock socket, or by
// --desktop at start. Answers at once which process to bring to the front, and opens the
// desktop in the background when none is open.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/duration.h"
#include "core/task_group.h"

namespace tvx::app {

struct DesktopRequestParts {
  std::function<pid_t()> desktopProcess;                   // the running client, 0 when none
  std::function<std::string()> currentPC;                  // empty when none is chosen
  std::function<bool()> connected;                         // the node and the window exist
  std::function<bool(const std::string& pc)> offerChoice;  // to the waiting PC choice; never waits
  std::function<void(const std::string& pc)> usePC;
  std::function<void(const std::string& pc)> showConnecting;  // the status page for the PC
  std::function<void()> showPage;                             // starts showing the current PC's page
  std::function<void()> clickDesktop;                         // the page's desktop button
  pid_t ownProcess = 0;

  std::chrono::milliseconds poll{500};
  int connectPolls = 240;
  std::chrono::milliseconds choiceGrace{1000};
  int choicePolls = 20;
  std::chrono::milliseconds settle{500};
};

class AppContext;

// The app's own parts; `desktopProcess` comes from the desktop launch.
DesktopRequestParts defaultDesktopRequestParts(AppContext& ctx, std::function<pid_t()> desktopProcess);

class DesktopRequests {
 public:
  explicit DesktopRequests(DesktopRequestParts parts);
  ~DesktopRequests();

  // `pc` in lower case.
  pid_t requestDesktop(const std::string& pc);
  // Ends the background openings; later requests only answer the app's own process.
  void stop();

 private:
  void open(const std::string& pc, std::stop_token stop);
  bool pause(std::chrono::milliseconds d, std::stop_token stop);

  DesktopRequestParts p_;
  std::atomic<bool> stopped_{false};
  TaskGroup tasks_;
};

}  // namespace tvx::app
