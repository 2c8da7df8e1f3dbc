/*
 * Computes the session size and zoom from the window's pixels, then the window size and client
 * arguments from those.
 */
#include "linkui/desktop_fit.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tvx::linkui {
namespace {

long long workingSize(long long pixels, double zoom) {
  // An odd size drops by one, 1365 to 1364; both limits are even, so the clamp keeps it even.
  long long v = roundHalfUp(static_cast<double>(pixels) / zoom);
  if (v % 2 != 0) v -= 1;
  return std::clamp<long long>(v, 200, 8192);
}

}  // namespace

long long roundHalfUp(double v) { return static_cast<long long>(std::floor(v + 0.5)); }

Fit DesktopFit(long long pw, long long ph, int textPercent, int pcScale, bool sharp, double screenScale) {
  double k = std::max(screenScale, 1.0);
  int t = std::clamp(textPercent, 50, 500);
  Fit f;
  f.scale = sharp ? static_cast<int>(std::min<long long>(roundHalfUp(100 * k), 500)) : 100;
  int q = sharp ? f.scale : (pcScale >= 100 && pcScale <= 500 ? pcScale : 100);
  // For 2880 pixels at 100 percent text on a screen scale of 2, sharp gives scale 200, zoom 1 and
  // width 2880; otherwise, with pcScale 100, zoom is 2 and width 1440.
  f.zoom = k * t / q;
  // A zoom this close to 1 would only blur the picture.
  if (f.zoom > 0.98 && f.zoom < 1.02) f.zoom = 1.0;
  f.w = workingSize(pw, f.zoom);
  f.h = workingSize(ph, f.zoom);
  return f;
}

Size Fit::Window(double screenScale) const {
  double k = std::max(screenScale, 1.0);
  return {roundHalfUp(static_cast<double>(roundHalfUp(static_cast<double>(w) * zoom)) / k),
          roundHalfUp(static_cast<double>(roundHalfUp(static_cast<double>(h) * zoom)) / k)};
}

std::vector<std::string> Fit::SmartArgs(long long innerW, long long innerH) const {
  return {fmt::format("/scale-desktop:{}", scale), fmt::format("/size:{}x{}", innerW, innerH),
          fmt::format("/smart-sizing:{}x{}", w, h)};
}

}  // namespace tvx::linkui
