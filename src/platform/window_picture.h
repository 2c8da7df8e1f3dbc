#pragma once
// Pictures of another program's window: its own pixels, not what covers it.
#include <cstddef>
#include <cstdint>

namespace tvx::platform {

// 1 when a PNG of the process's largest viewable window (any layer) was written at `path`.
int tvx_capture_window(int pid, const char* path);

// A summary of the same picture that changes when its pixels do; 0 when there is no picture.
std::uint64_t tvx_capture_hash(int pid);

// 1 when the top-left third of the picture is mostly magenta, 2 mostly green, 0 neither,
// −1 when there is no window or picture.
int tvx_corner_color(int pid);

// Keeps the app's own window out of sight and out of the way during self tests: fully
// transparent, not taking the mouse or the focus, off every display, out of the task bar.
// `window` is the native handle (an X11 window id); 0 touches nothing.
void tvx_test_quiet_window(unsigned long window);

// Raw pixels, 4 bytes each in blue, green, red, unused order, rows `stride` bytes apart.
struct Pixels {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int bytesPerPixel = 4;
};

// The 64-bit FNV-1a hash of every 64th byte (offsets 0, 64, 128, ...) of `size` bytes.
std::uint64_t sparseHash(const unsigned char* data, std::size_t size);

// The corner rule of tvx_corner_color over pixels already read.
int cornerColour(const Pixels& p);

}  // namespace tvx::platform
