#pragma once
// The page's desktop control and the Windows sign-in prompt: offer the usual window size once
// per PC and run, then open the desktop with the stored credentials or ask for them.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/desktop_launch.h"
#include "app/desktop_settings.h"

namespace tvx::app {

// The size the user works at most, when it has been used an hour or more.
std::optional<SizeUse> usualWindowSize(const DesktopSettings& s);

// Why a password cannot be handed to the desktop client intact; empty when it can.
std::string passwordProblem(const std::string& password);

class DesktopClicks {
 public:
  explicit DesktopClicks(DesktopLauncher& launcher) : launcher_(launcher) {}

  // {"state": "usual", "size", "used"}, {"state": "ok"} or {"state": "ask", "user"}.
  std::map<std::string, std::string> desktopClick();
  bool usualSize(bool yes);
  // The sign-in prompt's action; never fails towards the page.
  void desktopWith(const std::string& user, const std::string& password, bool remember);

 private:
  void markAsked(const std::string& pc);
  bool asked(const std::string& pc);
  DesktopLauncher& launcher_;
  std::mutex mu_;
  std::set<std::string> asked_;
};

}  // namespace tvx::app
