#pragma once
// At what resolution the PC's Windows session runs and how large its window is, so Windows
// text shows at the user's chosen size, sharp or enlarged from a smaller session.
#include <string>
#include <vector>

namespace tvx::linkui {

struct Size {
  long long W = 0;
  long long H = 0;
  bool operator==(const Size&) const = default;
};

struct Fit {
  long long w = 0;     // the session's working width in PC pixels, even, 200 to 8192
  long long h = 0;     // the same for the height
  int scale = 100;     // the desktop scale percentage asked of the PC
  double zoom = 1.0;   // screen pixels per PC pixel

  // The window's inner size in points that shows the whole session at the zoom.
  Size Window(double screenScale) const;
  // /scale-desktop:, /size: (the inner size in points) and /smart-sizing: (the session).
  std::vector<std::string> SmartArgs(long long innerW, long long innerH) const;

  bool operator==(const Fit&) const = default;
};

// Window pixels pw x ph, text size percentage, the PC session's scale (0 when unknown), sharp
// rendering, and the screen's pixels per point.
Fit DesktopFit(long long pw, long long ph, int textPercent, int pcScale, bool sharp, double screenScale);

// Rounds halves away from zero, as every size here is positive.
long long roundHalfUp(double v);

}  // namespace tvx::linkui
