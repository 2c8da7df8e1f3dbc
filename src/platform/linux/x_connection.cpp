#include "platform/linux/x_connection.h"

#include <X11/Xutil.h>
#include <poll.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace tvx::platform::linux_impl {
namespace {

// Xlib reports errors through process-wide hooks. Ours answer only for the connections of this
// thread's calls and hand everything else to whoever installed a hook before us (GDK, or
// Xlib's default), so the app's own window keeps its handling.
struct Hooks {
  XErrorHandler prevError = nullptr;
  XIOErrorHandler prevIo = nullptr;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}
// The connections open on this thread: Xlib calls its hooks on the thread that made the request.
thread_local std::vector<XConnection*> tlsOpen;

XConnection* ours(Display* dpy) {
  for (XConnection* c : tlsOpen) {
    if (c->dpy() == dpy) return c;
  }
  return nullptr;
}

int onIoError(Display* dpy) {
  if (ours(dpy) != nullptr) return 0;  // the exit hook below marks the connection lost
  if (hooks().prevIo) return hooks().prevIo(dpy);
  return 0;
}

// `self` is the address of lost_, given in the constructor. Returning instead of exiting lets the
// interrupted Xlib call come back to its caller.
void onIoExit(Display*, void* self) { *static_cast<bool*>(self) = true; }

void installHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Xlib keeps process-wide lists (the extensions' display records among them) that only its
    // thread support locks; libX11 1.8 turns it on when it loads, older ones need the call.
    XInitThreads();
    hooks().prevIo = XSetIOErrorHandler(onIoError);
  });
}

}  // namespace

std::unique_lock<std::mutex> extensionLock() {
  static std::mutex mu;
  return std::unique_lock(mu);
}

int XConnection::onError(Display* dpy, XErrorEvent* e) {
  if (XConnection* c = ours(dpy)) {
    // A later error overwrites an earlier one, so only the last code survives.
    c->error_ = e->error_code;
    return 0;
  }
  if (hooks().prevError) return hooks().prevError(dpy, e);
  return 0;
}

XConnection::XConnection() {
  installHooks();
  static std::once_flag once;
  // Installing twice would store onError as its own predecessor, and an error on a foreign display
  // would then recurse without end.
  std::call_once(once, [] { hooks().prevError = XSetErrorHandler(&XConnection::onError); });
  dpy_ = XOpenDisplay(nullptr);
  if (dpy_ == nullptr) return;
  tlsOpen.push_back(this);
  XSetIOErrorExitHandler(dpy_, onIoExit, &lost_);
  root_ = DefaultRootWindow(dpy_);
}

XConnection::~XConnection() {
  if (dpy_ == nullptr) return;
  std::erase(tlsOpen, this);
  auto lock = extensionLock();
  XCloseDisplay(dpy_);
}

bool XConnection::lost() const { return lost_; }

Atom XConnection::atom(const char* name) { return ok() ? XInternAtom(dpy_, name, False) : None; }

bool XConnection::sync() {
  if (!ok()) return false;
  // Clearing first limits the answer to errors that arrive during XSync, those of requests still
  // unanswered. The False below keeps queued events for waitEvent.
  error_ = 0;
  XSync(dpy_, False);
  return error_ == 0 && !lost_;
}

std::vector<unsigned long> XConnection::longs(Window w, Atom property, Atom type) {
  std::vector<unsigned long> out;
  if (!ok() || w == 0 || property == None) return out;
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  error_ = 0;
  // The length counts 32-bit units, so at most 4 MiB are read. A property of another type yields
  // no items.
  if (XGetWindowProperty(dpy_, w, property, 0, 1 << 20, False, type, &actual, &format, &n, &after, &data) ==
          Success &&
      error_ == 0 && data != nullptr && format == 32) {
    // Xlib hands 32-bit items back as longs.
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + n);
  }
  // Data can be allocated even when the checks above reject it, so it is freed on every path.
  if (data) XFree(data);
  return out;
}

std::optional<unsigned long> XConnection::cardinal(Window w, Atom property) {
  auto v = longs(w, property, XA_CARDINAL);
  if (v.empty()) return std::nullopt;
  return v[0];
}

std::string XConnection::title(Window w) {
  if (!ok() || w == 0) return {};
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  error_ = 0;
  // 4096 units cap the title at 16384 bytes.
  if (XGetWindowProperty(dpy_, w, atom("_NET_WM_NAME"), 0, 4096, False, atom("UTF8_STRING"), &actual, &format, &n,
                         &after, &data) == Success &&
      error_ == 0 && data != nullptr && format == 8) {
    out.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  if (!out.empty()) return out;
  char* name = nullptr;
  if (XFetchName(dpy_, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

std::vector<Window> XConnection::children(Window w) {
  std::vector<Window> out;
  if (!ok()) return out;
  Window rootRet = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  error_ = 0;
  if (XQueryTree(dpy_, w, &rootRet, &parent, &kids, &n) && error_ == 0 && kids) out.assign(kids, kids + n);
  if (kids) XFree(kids);
  return out;
}

bool XConnection::waitEvent(std::chrono::steady_clock::time_point deadline) {
  while (ok()) {
    // XPending flushes our requests and counts events already read into memory, which poll on the
    // socket would miss.
    if (XPending(dpy_) > 0) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The remaining time is cut to whole milliseconds, so one is added: with 1.6 ms left, poll
    // waits up to 2 ms instead of waking early. The loop rechecks everything, so poll's result is
    // not needed.
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()) + 1);
  }
  return false;
}

void XConnection::sendToRoot(Window w, Atom type, long l0, long l1, long l2, long l3, long l4) {
  if (!ok()) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  // The event only enters the output buffer; the caller has to sync to learn of errors.
  XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

bool XConnection::hasWindowManager() {
  Atom check = atom("_NET_SUPPORTING_WM_CHECK");
  auto w = longs(root_, check, XA_WINDOW);
  if (w.empty() || w[0] == 0) return false;
  // A stale property left by a window manager that died points at a window that is gone.
  auto self = longs(w[0], check, XA_WINDOW);
  return !self.empty() && self[0] == w[0];
}

}  // namespace tvx::platform::linux_impl
