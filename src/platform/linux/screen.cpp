#include "platform/screen.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/x_connection.h"

namespace tvx::platform {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The Xft.dpi resource of the display's resource database, which desktop settings daemons set
// to say how large things should be drawn; empty when there is no display or no such value.
std::string xftDpi() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return {};
  std::string out;
  if (const char* rms = XResourceManagerString(dpy)) {
    XrmInitialize();
    if (XrmDatabase db = XrmGetStringDatabase(rms)) {
      char* type = nullptr;
      XrmValue value{};
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) out = value.addr;
      XrmDestroyDatabase(db);
    }
  }
  {
    auto lock = linux_impl::extensionLock();
    XCloseDisplay(dpy);
  }
  return out;
}

std::optional<double> wholeScale(std::string_view s) {
  s = trim(s);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // GTK takes only whole scales; anything else there is ignored, as GTK does.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n < 1 || n > 16) return std::nullopt;
  return n;
}

std::optional<double> dpiScale(std::string_view s) {
  s = trim(s);
  double dpi = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), dpi);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(dpi) || dpi <= 0 ||
      dpi > 96.0 * 16) {
    return std::nullopt;
  }
  return dpi / 96.0;
}

}  // namespace

double screenScaleFrom(std::string_view gdkScale, std::string_view xftDpiValue) {
  if (auto s = wholeScale(gdkScale)) return *s;
  return dpiScale(xftDpiValue).value_or(1.0);
}

double screenScale() {
  static const double scale = [] {
    const char* gdk = std::getenv("GDK_SCALE");
    // A usable GDK_SCALE decides alone, so no display connection is opened for it.
    if (auto s = wholeScale(gdk ? gdk : "")) return *s;
    return dpiScale(xftDpi()).value_or(1.0);
  }();
  return scale;
}

ScreenRect mainScreen() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return {};
  int screen = DefaultScreen(dpy);
  double k = screenScale();
  ScreenRect r{0, 0, static_cast<std::int64_t>(DisplayWidth(dpy, screen) / k),
               static_cast<std::int64_t>(DisplayHeight(dpy, screen) / k)};
  {
    auto lock = linux_impl::extensionLock();
    XCloseDisplay(dpy);
  }
  return r;
}

}  // namespace tvx::platform
