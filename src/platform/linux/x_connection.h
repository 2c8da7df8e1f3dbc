#pragma once
// One short-lived connection to the X server per native-bridge call, so no Xlib state is shared
// between tasks and a display that went away costs only that call.
#include <X11/Xlib.h>
#include <X11/Xatom.h>

#include <chrono>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvx::platform::linux_impl {

// libXext and the extension libraries keep, per extension, a process-wide cache of the last
// display's record that they read without a lock, and closing a connection frees its records.
// Every extension call and every close of a connection hold this lock, so no task reads a
// record that another is freeing (short connections on several tasks corrupted the heap).
std::unique_lock<std::mutex> extensionLock();

class XConnection {
 public:
  // Opens DISPLAY; check ok() before use.
  XConnection();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  bool ok() const { return dpy_ != nullptr && !lost(); }
  Display* dpy() const { return dpy_; }
  Window root() const { return root_; }
  // The server closed the connection (Xlib's I/O error); every later request fails.
  bool lost() const;

  Atom atom(const char* name);
  // Sends what is queued and waits for the server; false when any request since the last
  // check failed (a window that vanished gives BadWindow rather than ending the process).
  bool sync();
  // The X error code of the last failed request since the previous sync(), 0 when none.
  int lastError() const { return error_; }
  void clearError() { error_ = 0; }

  // Reads a property of 32-bit items (CARDINAL, WINDOW, ATOM); empty when missing.
  std::vector<unsigned long> longs(Window w, Atom property, Atom type = AnyPropertyType);
  std::optional<unsigned long> cardinal(Window w, Atom property);
  // The window's title: _NET_WM_NAME, else WM_NAME.
  std::string title(Window w);
  std::vector<Window> children(Window w);

  // Waits until an event is queued or `deadline` passes; false at the deadline.
  bool waitEvent(std::chrono::steady_clock::time_point deadline);

  // A client message about `w` to the window manager, as the extended hints ask for it.
  void sendToRoot(Window w, Atom type, long l0, long l1 = 0, long l2 = 0, long l3 = 0, long l4 = 0);

  // A window manager that speaks the extended hints is running.
  bool hasWindowManager();

 private:
  static int onError(Display* dpy, XErrorEvent* e);
  Display* dpy_ = nullptr;
  Window root_ = 0;
  int error_ = 0;
  bool lost_ = false;
};

}  // namespace tvx::platform::linux_impl
