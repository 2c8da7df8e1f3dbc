#pragma once
// Facts about the main display.
#include <cstdint>
#include <string_view>

namespace tvx::platform {

// Pixels per point of the main display: the window system's scale factor, 1.0 when unknown.
// Read once and kept; the scale rarely changes while the app runs.
double screenScale();

// A display's area in points, top-left origin of the whole display space.
struct ScreenRect {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t W = 0;
  std::int64_t H = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The main display's area in points (its pixels divided by the scale); empty without a display.
ScreenRect mainScreen();

// The scale from the GDK_SCALE value (a whole number) and the Xft.dpi resource (dots per
// inch, 96 being 1×); either may be empty. Values that make no sense are passed over.
double screenScaleFrom(std::string_view gdkScale, std::string_view xftDpi);

}  // namespace tvx::platform
