/*
 * Works out the resolution a session asks for and the window that holds it. The area, the whole
 * screen or the window less its title bar, is fitted in pixels; in a window, the size the fit
 * returns then replaces it.
 */
#include "app/desktop_size.h"

#include "core/log.h"
#include "linkui/desktop_fit.h"

namespace tvx::app {

// The window's title bar, not part of the session's area.
constexpr long long titleBar = 32;

SizeChoice sizeArgs(const Placement& p, int textPercent, bool sharp, bool fullscreen, double screenScale,
                    const platform::ScreenRect& screen, const std::function<int()>& askScale, const std::string& pc) {
  double k = screenScale;
  long long a = fullscreen ? screen.W : p.W;
  // At a scale of 2, a 1000 by 732 window leaves 1000 by 700 points, fitted as 2000 by 1400
  // pixels.
  long long b = fullscreen ? screen.H : p.H - titleBar;
  int s = askScale ? askScale() : 0;
  logf("desktop: Windows session on {} at {}% (0 = not known, born now)", pc, s);
  linkui::Fit fit = linkui::DesktopFit(linkui::roundHalfUp(static_cast<double>(a) * k),
                                       linkui::roundHalfUp(static_cast<double>(b) * k), textPercent, s, sharp, k);
  SizeChoice out;
  out.open = p;
  if (!fullscreen) {
    linkui::Size inner = fit.Window(k);
    a = inner.W;
    b = inner.H;
    out.open = {p.X, p.Y, a, b + titleBar};
  }
  logf("desktop: window inside {}x{} points, the PC works at {}x{}, enlarged {:.2f} times here", a, b, fit.w, fit.h,
       fit.zoom);
  out.args = fit.SmartArgs(a, b);
  out.zoom = fit.zoom;
  return out;
}

}  // namespace tvx::app
