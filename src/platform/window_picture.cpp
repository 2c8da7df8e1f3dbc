/*
 * Works on bytes already in memory and keeps no state: one function condenses a buffer into a
 * sparse hash, the other classifies a picture's corner by counting sampled pixels.
 */
#include "platform/window_picture.h"

namespace tvx::platform {

std::uint64_t sparseHash(const unsigned char* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037ULL;
  for (std::size_t i = 0; i < size; i += 64) {
    h ^= data[i];
    h *= 1099511628211ULL;
  }
  return h;
}

int cornerColour(const Pixels& p) {
  if (p.data == nullptr || p.bytesPerPixel < 3 || p.width <= 0 || p.height <= 0) return 0;
  int magenta = 0, green = 0;
  // Below one third of each side: 3 * i < size, so a 91-pixel side also samples row 30.
  for (int row = 0; 3 * row < p.height; row += 3) {
    const unsigned char* line = p.data + static_cast<std::size_t>(row) * p.stride;
    for (int col = 0; 3 * col < p.width; col += 3) {
      const unsigned char* px = line + static_cast<std::size_t>(col) * p.bytesPerPixel;
      const int b = px[0], g = px[1], r = px[2];
      if (r > 180 && b > 180 && g < 110) {
        ++magenta;
      } else if (g > 180 && r < 160 && b < 130) {
        ++green;
      }
    }
  }
  // Small pictures always give 0: 54 × 54 yields 6 × 6 = 36 samples, which cannot pass 40. A tie
  // gives 0 too.
  if (magenta > 40 && magenta > green) return 1;
  if (green > 40 && green > magenta) return 2;
  return 0;
}

}  // namespace tvx::platform
