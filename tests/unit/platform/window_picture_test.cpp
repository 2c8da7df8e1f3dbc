/*
 * Checks the two cheap looks at a window's pixels: a hash over sparse bytes and a colour class for
 * the top left corner. The colour tests build synthetic pictures in Image and pass them on as
 * Pixels, while the hash tests use plain byte vectors.
 */
#include "platform/window_picture.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvx::platform {
namespace {

// Four bytes per pixel in the order blue, green, red; the fourth stays zero.
struct Image {
  int w, h;
  std::vector<unsigned char> bytes;
  Image(int width, int height, unsigned char b, unsigned char g, unsigned char r)
      : w(width), h(height), bytes(static_cast<std::size_t>(width) * height * 4) {
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      bytes[i] = b;
      bytes[i + 1] = g;
      bytes[i + 2] = r;
    }
  }
  void paint(int x, int y, unsigned char b, unsigned char g, unsigned char r) {
    unsigned char* p = &bytes[(static_cast<std::size_t>(y) * w + x) * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
  // The result points into bytes, so the Image must outlive it. The last two values are the row
  // length in bytes and the bytes per pixel.
  Pixels pixels() const { return {bytes.data(), w, h, w * 4, 4}; }
};

TEST(SparseHash, IsFnv1aOfEverySixtyFourthByte) {
  EXPECT_EQ(sparseHash(nullptr, 0), 14695981039346656037ULL);
  std::vector<unsigned char> one = {'a'};
  EXPECT_EQ(sparseHash(one.data(), one.size()), 0xaf63dc4c8601ec8cULL);  // FNV-1a 64 of "a"
  std::vector<unsigned char> data(200, 0);
  const auto base = sparseHash(data.data(), data.size());
  data[1] = 9;  // not sampled
  data[63] = 9;
  EXPECT_EQ(sparseHash(data.data(), data.size()), base);
  // Offsets 0, 64, 128 and 192 are sampled in 200 bytes, so this change shows.
  data[128] = 9;
  EXPECT_NE(sparseHash(data.data(), data.size()), base);
}

TEST(CornerColour, ClassifiesTheTopLeftThird) {
  struct Case {
    unsigned char b, g, r;
    int want;
  };
  // Near the limits: blue 120 beside green 200 still counts as green, blue 130 does not.
  for (const Case& c : {Case{255, 0, 255, 1}, Case{0, 255, 0, 2}, Case{128, 128, 128, 0}, Case{200, 120, 200, 0},
                        Case{120, 200, 150, 2}, Case{130, 200, 150, 0}}) {
    Image img(90, 90, c.b, c.g, c.r);
    EXPECT_EQ(cornerColour(img.pixels()), c.want) << int(c.b) << "," << int(c.g) << "," << int(c.r);
  }
}

TEST(CornerColour, SamplesTenByTenOfANinetyPixelPicture) {
  // Magenta only where sampled: rows and columns 0, 3, ..., 27; the rest green.
  Image img(90, 90, 0, 255, 0);
  int painted = 0;
  for (int y = 0; y < 30; y += 3) {
    for (int x = 0; x < 30; x += 3) {
      img.paint(x, y, 255, 0, 255);
      ++painted;
    }
  }
  ASSERT_EQ(painted, 100);
  EXPECT_EQ(cornerColour(img.pixels()), 1);
  // Outside the sampled region nothing counts: only row 30 and beyond.
  Image below(90, 90, 0, 0, 0);
  for (int x = 0; x < 90; ++x) below.paint(x, 30, 0, 255, 0);
  EXPECT_EQ(cornerColour(below.pixels()), 0);
}

TEST(CornerColour, NeedsMoreThanFortyOfOneColour) {
  Image img(90, 90, 0, 0, 0);
  int n = 0;
  // Both loops test n, so painting stops at exactly 40 sample points: four full rows of ten.
  for (int y = 0; y < 30 && n < 40; y += 3) {
    for (int x = 0; x < 30 && n < 40; x += 3, ++n) img.paint(x, y, 255, 0, 255);
  }
  EXPECT_EQ(cornerColour(img.pixels()), 0);
  // The last sample point, still black until now, makes it 41.
  img.paint(27, 27, 255, 0, 255);
  EXPECT_EQ(cornerColour(img.pixels()), 1);
}

}  // namespace
}  // namespace tvx::platform
