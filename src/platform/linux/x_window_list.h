#pragma once
// The top-level windows of one process, as the window manager lists them.
#include <sys/types.h>

#include <vector>

#include "platform/linux/x_connection.h"

namespace tvx::platform::linux_impl {

struct ClientWindow {
  Window id = 0;
  // The window as placed on the screen, its frame included, in pixels.
  int x = 0, y = 0, w = 0, h = 0;
  // The client's own area, without the frame.
  int clientW = 0, clientH = 0;
  // Frame extents: left, right, top, bottom.
  int left = 0, right = 0, top = 0, bottom = 0;
  // An ordinary application window: not a dock, panel, tooltip, menu or desktop, not kept
  // above or below the others.
  bool normalLayer = true;
};

// The viewable, not override-redirect top-level windows of `pid`, in the window manager's
// order (mapping order), or the root's children where no window manager runs. When the process
// has no window of its own, those of the processes it started count as its own.
std::vector<ClientWindow> windowsOf(XConnection& x, pid_t pid);

// The largest by frame area, the first of equal areas; nullptr when `list` is empty.
const ClientWindow* largest(const std::vector<ClientWindow>& list);

// The window the bounds rule picks: ordinary layer, at least 200 × 150, the largest.
const ClientWindow* boundsWindow(const std::vector<ClientWindow>& list);

// The process that owns `w`: what the X server knows of the client, else its _NET_WM_PID.
pid_t ownerPid(XConnection& x, Window w);

}  // namespace tvx::platform::linux_impl
