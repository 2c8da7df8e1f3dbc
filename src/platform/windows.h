#pragma once
// Other programs' windows and the displays, seen and steered from outside: the desktop
// client's window above all. Coordinates are points of the global display space, origin at the
// top left of the main display. Every function reports failure only through its result.
#include <atomic>

namespace tvx::platform {

// The last error of a refused move or resize, read right after the failing call. Kept by the
// caller (the app's context), not by the layer.
struct AxState {
  std::atomic<int> lastError{0};
};

// 1 and the frame bounds of the process's window: viewable, an ordinary application window,
// at least 200 × 150, the largest (the first of equal ones); 0 when there is none.
int tvx_window_bounds(int pid, double* x, double* y, double* w, double* h);

// X, Y, W, H of each active display, one after another, at most min(8, max); the number written.
int tvx_displays(double* out, int max);

// Pixels per point of the main display, 1.0 when unknown.
double tvx_screen_scale();

// The main display's width and height in points; 0 × 0 when there is no display.
void tvx_screen_size(double* w, double* h);

// Moving and reading other windows needs no permission on X11, so this is always 1.
int tvx_ax_trusted(int prompt);

// Moves (what 0: to X = a, Y = b) or resizes (what 1: to W = a, H = b) the process's largest
// window, frame included, through the window manager where one runs. 1 when the request was
// taken; the change itself arrives a little later. 0 with `ax.lastError` set otherwise.
int tvx_ax_set(AxState& ax, int pid, int what, double a, double b);
int tvx_ax_error(const AxState& ax);

// 1 when a window of the process titled "... ] info" held a control named "accept" (at most 7
// levels below the window) and it was pressed.
int tvx_ax_accept_info(int pid);

// 1 when the process's window answered a ping within 2 s, 0 when it did not, −1 when it cannot
// tell (no window, or the window does not take pings).
int tvx_app_responds(int pid);

// 1 when the process's window was made the active window.
int tvx_activate(int pid);

}  // namespace tvx::platform
