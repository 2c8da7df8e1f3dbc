#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/status_page.h"

namespace tvx::embedded {
std::string_view logo_png();
}

namespace tvx::app {
namespace {

std::uint32_t bigEndian32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(Logo, IsPng200By68WithAnAlphaChannel) {
  std::string_view png = embedded::logo_png();
  ASSERT_GT(png.size(), 33u);
  ASSERT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // The first chunk is IHDR: width, height, bit depth, colour type.
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(bigEndian32(png, 16), 200u);
  EXPECT_EQ(bigEndian32(png, 20), 68u);
  EXPECT_EQ(static_cast<unsigned char>(png[24]), 8u);
  // Colour type 6 is RGBA: every pixel carries its own transparency.
  EXPECT_EQ(static_cast<unsigned char>(png[25]), 6u);
}

TEST(Logo, PagesEmbedItAsABase64DataUrl) {
  const std::string& url = logoDataURL();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  // Base64 of the PNG signature, then four characters for every three bytes, padded.
  EXPECT_EQ(url.substr(prefix.size(), 12), "iVBORw0KGgoA");
  EXPECT_EQ(url.size() - prefix.size(), (embedded::logo_png().size() + 2) / 3 * 4);
  EXPECT_NE(statusPage("hello").find(url), std::string::npos);
}

}  // namespace
}  // namespace tvx::app
