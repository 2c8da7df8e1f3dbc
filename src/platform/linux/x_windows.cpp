#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <thread>

#include "platform/linux/x_connection.h"
#include "platform/linux/x_window_list.h"
#include "platform/screen.h"
#include "platform/windows.h"

namespace tvx::platform {
namespace {

using namespace std::chrono_literals;
using linux_impl::ClientWindow;
using linux_impl::XConnection;

constexpr long kStaticGravity = 10;
constexpr long kSourcePager = 2;  // a request on the user's behalf, which openbox always honours
constexpr int kMaxDisplays = 8;

bool listsProtocol(XConnection& x, Window w, Atom protocol) {
  Atom* list = nullptr;
  int n = 0;
  bool found = false;
  // A window without the property makes this return 0, and then there is no list to search or
  // free.
  if (XGetWMProtocols(x.dpy(), w, &list, &n)) {
    found = std::find(list, list + n, protocol) != list + n;
    XFree(list);
  }
  return found;
}

bool endsWith(std::string_view s, std::string_view tail) {
  // The length test comes first because the unsigned subtraction would wrap for a string shorter
  // than the tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Presses the control named "accept" below `w`, looking no deeper than 7 levels; a named
// control is a leaf, as a button is.
bool pressAccept(XConnection& x, Window w, int depth) {
  if (depth >= 8) return false;
  // The starting window is exempt from the name test: it has a title of its own and would
  // otherwise end the search as a leaf.
  if (depth > 0) {
    std::string name = x.title(w);
    if (!name.empty()) {
      if (name != "accept") return false;
      XWindowAttributes a{};
      // An error left by an earlier request would otherwise be taken for a failure of this one.
      x.clearError();
      if (!XGetWindowAttributes(x.dpy(), w, &a) || x.lastError() != 0 || a.map_state != IsViewable) return false;
      // X11 keeps no tree of controls with actions; a click in the middle of the control is
      // what presses it for every toolkit that draws it as a window of its own.
      for (int type : {ButtonPress, ButtonRelease}) {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.window = w;
        ev.xbutton.root = x.root();
        ev.xbutton.subwindow = 0;
        ev.xbutton.time = CurrentTime;
        // Coordinates are relative to the control itself: a size of 80 by 30 is clicked at (40,
        // 15).
        ev.xbutton.x = a.width / 2;
        ev.xbutton.y = a.height / 2;
        ev.xbutton.button = Button1;
        // The state tells which buttons were down just before the event, so it is empty for the
        // press and holds button 1 for the release.
        ev.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        ev.xbutton.same_screen = True;
        long mask = type == ButtonPress ? ButtonPressMask : ButtonReleaseMask;
        if (!XSendEvent(x.dpy(), w, False, mask, &ev)) return false;
      }
      // True means that the server accepted both events, not that the control acted on them.
      return x.sync();
    }
  }
  for (Window child : x.children(w)) {
    // The search goes depth first and stops at the first control pressed, so a second "accept" is
    // left alone.
    if (pressAccept(x, child, depth + 1)) return true;
  }
  return false;
}

}  // namespace

int tvx_window_bounds(int pid, double* x, double* y, double* w, double* h) {
  XConnection xc;
  if (!xc.ok()) return 0;
  auto list = linux_impl::windowsOf(xc, pid);
  const ClientWindow* c = linux_impl::boundsWindow(list);
  // The connection may have died while the windows were read, so it is checked again. The outputs
  // stay untouched when 0 is returned.
  if (c == nullptr || !xc.ok()) return 0;
  const double s = screenScale();
  *x = c->x / s;
  *y = c->y / s;
  *w = c->w / s;
  *h = c->h / s;
  return 1;
}

int tvx_displays(double* out, int max) {
  XConnection xc;
  if (!xc.ok() || out == nullptr || max <= 0) return 0;
  // The scale may open a connection of its own, so it is read before the lock is taken.
  const double s = screenScale();
  int n = 0;
  auto lock = linux_impl::extensionLock();
  XRRMonitorInfo* mons = XRRGetMonitors(xc.dpy(), xc.root(), True, &n);
  if (mons == nullptr) return 0;
  int written = 0;
  for (int i = 0; i < n && written < std::min(max, kMaxDisplays); ++i) {
    out[written * 4 + 0] = mons[i].x / s;
    out[written * 4 + 1] = mons[i].y / s;
    out[written * 4 + 2] = mons[i].width / s;
    out[written * 4 + 3] = mons[i].height / s;
    ++written;
  }
  XRRFreeMonitors(mons);
  return written;
}

double tvx_screen_scale() { return screenScale(); }

void tvx_screen_size(double* w, double* h) {
  *w = 0;
  *h = 0;
  XConnection xc;
  if (!xc.ok()) return;
  const double s = screenScale();
  int n = 0;
  auto lock = linux_impl::extensionLock();
  XRRMonitorInfo* mons = XRRGetMonitors(xc.dpy(), xc.root(), True, &n);
  if (mons != nullptr && n > 0) {
    int main = 0;
    for (int i = 0; i < n; ++i) {
      if (mons[i].primary) main = i;
    }
    *w = mons[main].width / s;
    *h = mons[main].height / s;
  } else {
    *w = DisplayWidth(xc.dpy(), DefaultScreen(xc.dpy())) / s;
    *h = DisplayHeight(xc.dpy(), DefaultScreen(xc.dpy())) / s;
  }
  if (mons != nullptr) XRRFreeMonitors(mons);
}

int tvx_ax_trusted(int) { return 1; }

// `what` 0 moves the window to (a, b); any other value resizes its frame to a by b. When no window
// is found lastError becomes 0, and success leaves it as it was.
int tvx_ax_set(AxState& ax, int pid, int what, double a, double b) {
  XConnection xc;
  if (!xc.ok()) return 0;
  auto list = linux_impl::windowsOf(xc, pid);
  const ClientWindow* c = linux_impl::largest(list);
  if (c == nullptr) {
    ax.lastError = 0;
    return 0;
  }
  const double s = screenScale();
  const bool managed = xc.hasWindowManager();
  xc.clearError();
  if (what == 0) {
    // The frame goes to (a, b), so the client lands inside it by the frame's extents.
    long cx = std::lround(a * s) + c->left;
    // At scale 2 with a top extent of 30, b = 50 becomes 130.
    long cy = std::lround(b * s) + c->top;
    if (managed) {
      // Static gravity makes the coordinates those of the client window rather than the frame,
      // which is why the extents were added. Bits 8 and 9 mark x and y as present.
      xc.sendToRoot(c->id, xc.atom("_NET_MOVERESIZE_WINDOW"), kStaticGravity | (1 << 8) | (1 << 9) | (kSourcePager << 12),
                 cx, cy);
    } else {
      XMoveWindow(xc.dpy(), c->id, static_cast<int>(cx), static_cast<int>(cy));
    }
  } else {
    // The frame is taken off to get the client's size: a = 400 at scale 2 with 5 pixels on each
    // side gives 790. The floor of 1 matters because X rejects a zero size and a negative one
    // would wrap in the unsigned cast.
    long cw = std::max(1L, std::lround(a * s) - c->left - c->right);
    long ch = std::max(1L, std::lround(b * s) - c->top - c->bottom);
    if (managed) {
      xc.sendToRoot(c->id, xc.atom("_NET_MOVERESIZE_WINDOW"),
                 kStaticGravity | (1 << 10) | (1 << 11) | (kSourcePager << 12), 0, 0, cw, ch);
    } else {
      XResizeWindow(xc.dpy(), c->id, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
    }
  }
  if (!xc.sync()) {
    // A failed sync without an X error code means the connection was lost, reported as -1.
    ax.lastError = xc.lastError() != 0 ? xc.lastError() : -1;
    return 0;
  }
  return 1;
}

int tvx_ax_error(const AxState& ax) { return ax.lastError; }

int tvx_ax_accept_info(int pid) {
  XConnection xc;
  if (!xc.ok()) return 0;
  for (const ClientWindow& c : linux_impl::windowsOf(xc, pid)) {
    if (!endsWith(xc.title(c.id), "] info")) continue;
    // If nothing could be pressed in this window, the search goes on with the next one whose title
    // matches.
    if (pressAccept(xc, c.id, 0)) return 1;
  }
  return 0;
}

// Returns 1 when the window answers a ping, 0 when it stays silent for two seconds and -1 when
// that cannot be found out.
int tvx_app_responds(int pid) {
  XConnection xc;
  if (!xc.ok()) return -1;
  const ClientWindow* c = nullptr;
  auto list = linux_impl::windowsOf(xc, pid);
  c = linux_impl::largest(list);
  if (c == nullptr) return -1;
  Atom protocols = xc.atom("WM_PROTOCOLS");
  Atom ping = xc.atom("_NET_WM_PING");
  // Some clients (xterm) end when sent a protocol message they do not list.
  if (!listsProtocol(xc, c->id, ping)) return -1;
  // The answer is sent to the root window, so it must be selected before the ping goes out or a
  // quick reply would be missed.
  XSelectInput(xc.dpy(), xc.root(), SubstructureNotifyMask);
  const long stamp = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() &
      0x7fffffff);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = c->id;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(ping);
  ev.xclient.data.l[1] = stamp;
  ev.xclient.data.l[2] = static_cast<long>(c->id);
  // With an empty event mask the server delivers the message to the client that created the
  // window.
  XSendEvent(xc.dpy(), c->id, False, NoEventMask, &ev);
  if (!xc.sync()) return -1;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (xc.waitEvent(deadline)) {
    XEvent in{};
    XNextEvent(xc.dpy(), &in);
    // Other events under the root arrive here too and are dropped. The answer is matched by the
    // ping atom and the window, not by the stamp.
    if (in.type == ClientMessage && in.xclient.message_type == protocols &&
        static_cast<Atom>(in.xclient.data.l[0]) == ping && static_cast<Window>(in.xclient.data.l[2]) == c->id) {
      return 1;
    }
  }
  // waitEvent returns false both at the deadline and on a lost connection; only the first means
  // that the application is silent.
  return xc.ok() ? 0 : -1;
}

int tvx_activate(int pid) {
  XConnection xc;
  if (!xc.ok()) return 0;
  auto list = linux_impl::windowsOf(xc, pid);
  const ClientWindow* c = linux_impl::largest(list);
  if (c == nullptr) return 0;
  if (!xc.hasWindowManager()) {
    XRaiseWindow(xc.dpy(), c->id);
    // X refuses focus for a window that is not viewable, and the sync below turns that into 0.
    XSetInputFocus(xc.dpy(), c->id, RevertToParent, CurrentTime);
    return xc.sync() ? 1 : 0;
  }
  Atom active = xc.atom("_NET_ACTIVE_WINDOW");
  xc.sendToRoot(c->id, active, kSourcePager, CurrentTime, 0);
  if (!xc.sync()) return 0;
  // The window manager acts on the request a moment later; it succeeded once it says so.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  // Reads the property about every 10 ms for up to a second, and gives up early if the connection
  // is lost.
  while (std::chrono::steady_clock::now() < deadline && xc.ok()) {
    auto now = xc.longs(xc.root(), active, XA_WINDOW);
    if (!now.empty() && now[0] == c->id) return 1;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

}  // namespace tvx::platform
