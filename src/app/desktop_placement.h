#pragma once
// Where the desktop window opens: where the user left it when that is still on a display,
// brought back onto the main screen when it is not, a default size when nothing is remembered.
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_settings.h"
#include "platform/screen.h"

namespace tvx::app {

// Within two points of one of the displays.
bool fitsOn(const Placement& p, const std::vector<platform::ScreenRect>& displays);

struct PlacementChoice {
  Placement placement;
  std::optional<std::string> moved;  // the log line when the remembered window was off screen
};

PlacementChoice choosePlacement(const Placement& remembered, const platform::ScreenRect& screen,
                                const std::vector<platform::ScreenRect>& displays);

}  // namespace tvx::app
