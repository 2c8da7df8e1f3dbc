/*
 * Runs a table of GDK_SCALE and Xft.dpi texts through the scale choice, unusable ones included.
 */
#include <gtest/gtest.h>

#include "platform/screen.h"

namespace tvx::platform {
namespace {

TEST(ScreenScale, GdkScaleThenXftDpiThenOne) {
  struct Case {
    const char* gdk;
    const char* dpi;
    double want;
  };
  // A dpi counts against 96, so 144 gives 1.5; a GDK_SCALE of "1.5" is passed over for the dpi.
  const Case cases[] = {
      {"2", "", 2.0},       {"2", "144", 2.0},  {"", "192", 2.0},     {"", "144", 1.5},  {"", "96", 1.0},
      {"", "120.0", 1.25},  {"", "", 1.0},      {"1.5", "192", 2.0},  {"0", "144", 1.5}, {"abc", "", 1.0},
      {"", "-96", 1.0},     {"", "dpi", 1.0},   {" 2 ", "", 2.0},     {"", "192\n", 2.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(screenScaleFrom(c.gdk, c.dpi), c.want) << "GDK_SCALE=" << c.gdk << " Xft.dpi=" << c.dpi;
  }
}

}  // namespace
}  // namespace tvx::platform
