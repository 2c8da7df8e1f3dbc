#pragma once
// The client's size arguments for a launch: the session's resolution and the window around it.
#include <functional>
#include <string>
#include <vector>

#include "app/desktop_settings.h"
#include "platform/screen.h"

namespace tvx::app {

struct SizeChoice {
  std::vector<std::string> args;  // /scale-desktop:, /size:, /smart-sizing:
  Placement open;                 // the outer window for this session
  double zoom = 1.0;
};

// `askScale` asks the PC for its session's scale; the log lines name `pc`.
SizeChoice sizeArgs(const Placement& p, int textPercent, bool sharp, bool fullscreen, double screenScale,
                    const platform::ScreenRect& screen, const std::function<int()>& askScale, const std::string& pc);

}  // namespace tvx::app
