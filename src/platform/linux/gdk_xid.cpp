/*
 * Checks for null and for the window's backend before asking GDK for the X11 id.
 */
#include "platform/linux/gdk_xid.h"

#include <gdk/gdkx.h>

namespace tvx::platform::linux_impl {

unsigned long x11WindowId(GdkWindow* w) {
  if (w == nullptr || !GDK_IS_X11_WINDOW(w)) return 0;
  return gdk_x11_window_get_xid(w);
}

}  // namespace tvx::platform::linux_impl
