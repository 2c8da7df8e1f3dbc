/*
 * Picks the rectangle for the desktop window: a default share of the main screen, the remembered
 * one unchanged, or a copy shrunk and shifted onto the main screen. Only the last comes with a log
 * text.
 */
#include "app/desktop_placement.h"

#include <algorithm>

#include <fmt/format.h>

namespace tvx::app {

// The title bar's height, kept clear at the top of the screen.
constexpr std::int64_t titleBar = 39;

bool fitsOn(const Placement& p, const std::vector<platform::ScreenRect>& displays) {
  return std::any_of(displays.begin(), displays.end(), [&](const platform::ScreenRect& d) {
    // The whole window must lie on a single display; one spread across two does not fit.
    return p.X >= d.X - 2 && p.Y >= d.Y - 2 && d.X + d.W + 2 >= p.X + p.W && d.Y + d.H + 2 >= p.Y + p.H;
  });
}

PlacementChoice choosePlacement(const Placement& remembered, const platform::ScreenRect& screen,
                                const std::vector<platform::ScreenRect>& displays) {
  const std::int64_t sw = screen.W, sh = screen.H;
  if (remembered.W <= 200 || remembered.H <= 150) {
    return {{sw * 7 / 100, sh * 4 / 100 + titleBar, sw * 85 / 100, sh * 85 / 100}, std::nullopt};
  }
  if (fitsOn(remembered, displays)) return {remembered, std::nullopt};
  // Size is limited before position, so a top edge at titleBar still leaves the bottom on screen.
  // On a 1440x900 screen, 1600x1000 at 2000,-50 becomes 1440x861 at 0,39.
  Placement p;
  p.W = std::min(remembered.W, sw);
  p.H = std::min(remembered.H, sh - titleBar);
  p.X = std::max<std::int64_t>(remembered.X + p.W > sw ? sw - p.W : remembered.X, 0);
  p.Y = std::max<std::int64_t>(remembered.Y + p.H > sh ? sh - p.H : remembered.Y, titleBar);
  return {p, fmt::format("desktop window remembered {}x{} at {},{} is off screen: moved to {}x{} at {},{}", remembered.W,
                         remembered.H, remembered.X, remembered.Y, p.W, p.H, p.X, p.Y)};
}

}  // namespace tvx::app
