#pragma once
// Kept apart because the X11 headers define names (Status, None, Bool) that clash with ours.
#include <gdk/gdk.h>

namespace tvx::platform::linux_impl {

// The X11 window id behind a GDK window, 0 when it is not an X11 window.
unsigned long x11WindowId(GdkWindow* w);

}  // namespace tvx::platform::linux_impl
