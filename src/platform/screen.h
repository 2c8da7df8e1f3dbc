#pragma once
// Facts about the main display.
#include <string_view>

namespace tvx::platform {

// Pixels per point of the main display: the window system's scale factor, 1.0 when unknown.
// Read once and kept; the scale rarely changes while the app runs.
double screenScale();

// The scale from the GDK_SCALE value (a whole number) and the Xft.dpi resource (dots per
// inch, 96 being 1×); either may be empty. Values that make no sense are passed over.
double screenScaleFrom(std::string_view gdkScale, std::string_view xftDpi);

}  // namespace tvx::platform
