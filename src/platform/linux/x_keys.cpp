#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "platform/keys.h"
#include "platform/linux/x_connection.h"

namespace tvx::platform {

void tvx_send_key(int keyCode, int command) {
  const unsigned long sym = keySymbolOf(keyCode);
  if (sym == NoSymbol) return;
  linux_impl::XConnection x;
  if (!x.ok()) return;
  int ev = 0, err = 0, major = 0, minor = 0;
  auto lock = linux_impl::extensionLock();
  if (!XTestQueryExtension(x.dpy(), &ev, &err, &major, &minor)) return;
  const KeyCode key = XKeysymToKeycode(x.dpy(), sym);
  if (key == 0) return;
  const KeyCode ctrl = command != 0 ? XKeysymToKeycode(x.dpy(), XK_Control_L) : 0;
  if (ctrl != 0) XTestFakeKeyEvent(x.dpy(), ctrl, True, CurrentTime);
  XTestFakeKeyEvent(x.dpy(), key, True, CurrentTime);
  x.sync();
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lock.lock();
  XTestFakeKeyEvent(x.dpy(), key, False, CurrentTime);
  if (ctrl != 0) XTestFakeKeyEvent(x.dpy(), ctrl, False, CurrentTime);
  x.sync();
}

int tvx_start_dictation() { return 0; }

}  // namespace tvx::platform
