/*
 * Checks how a window's pixel size, the text size, the PC's own scale and the display scale turn
 * into a desktop size, a desktop scale and a zoom. The table pins the rounding and the limits, and
 * the second test follows two results on into the window size and the arguments. Apart from
 * rounding and limits, desktop size times zoom gives back the window's pixels.
 */
#include "linkui/desktop_fit.h"

#include <gtest/gtest.h>

namespace tvx::linkui {
namespace {

TEST(DesktopFit, Table) {
  struct Case {
    const char* what;
    long long pw, ph;
    int text, pc;
    // Sharp moves the factor from the zoom into the scale, up to 500: at 6.0 the rest, 6.0 / 5 =
    // 1.2, stays as zoom, and 6000 / 1.2 = 5000.
    bool sharp;
    double k;
    // A PC scale divides the zoom: 2.0 / 1.25 = 1.6, so 2800 / 1.6 = 1750, while 1800 / 1.6 = 1125
    // is made even as 1124.
    Fit want;
  } cases[] = {
      {"2x display, not sharp", 2800, 1800, 100, 0, false, 2.0, {1400, 900, 100, 2.0}},
      {"2x display, sharp", 2800, 1800, 100, 0, true, 2.0, {2800, 1800, 200, 1.0}},
      {"text 150 %: odd width made even", 2800, 1800, 150, 0, false, 2.0, {932, 600, 100, 3.0}},
      {"PC at 125 % on 2x", 2800, 1800, 100, 125, false, 2.0, {1750, 1124, 100, 1.6}},
      {"PC at 600 % counts as 100", 2800, 1800, 100, 600, false, 2.0, {1400, 900, 100, 2.0}},
      {"PC at 90 % counts as 100", 2800, 1800, 100, 90, false, 2.0, {1400, 900, 100, 2.0}},
      {"zoom 1.01 becomes 1", 1000, 800, 101, 0, false, 1.0, {1000, 800, 100, 1.0}},
      {"narrow window: lower bound", 150, 100, 100, 0, false, 1.0, {200, 200, 100, 1.0}},
      {"huge window at 50 %: upper bound", 12000, 8000, 50, 0, false, 2.0, {8192, 8000, 100, 1.0}},
      {"scale below 1 treated as 1", 1000, 800, 100, 0, false, 0.5, {1000, 800, 100, 1.0}},
      {"text out of range is limited", 1000, 800, 900, 0, false, 1.0, {200, 200, 100, 5.0}},
      {"sharp capped at 500 %", 6000, 4000, 100, 0, true, 6.0, {5000, 3332, 500, 1.2}},
  };
  for (const auto& c : cases) {
    Fit f = DesktopFit(c.pw, c.ph, c.text, c.pc, c.sharp, c.k);
    EXPECT_EQ(f.w, c.want.w) << c.what;
    EXPECT_EQ(f.h, c.want.h) << c.what;
    EXPECT_EQ(f.scale, c.want.scale) << c.what;
    EXPECT_DOUBLE_EQ(f.zoom, c.want.zoom) << c.what;
  }
  EXPECT_DOUBLE_EQ(DesktopFit(1000, 800, 103, 0, false, 1.0).zoom, 1.03);
}

TEST(DesktopFit, WindowAndArgumentsOfTheWorkedExample) {
  Fit plain = DesktopFit(2800, 1800, 100, 0, false, 2.0);
  EXPECT_EQ(plain.Window(2.0), (Size{1400, 900}));
  EXPECT_EQ(plain.SmartArgs(1400, 900),
            (std::vector<std::string>{"/scale-desktop:100", "/size:1400x900", "/smart-sizing:1400x900"}));
  Fit big = DesktopFit(2800, 1800, 150, 0, false, 2.0);
  // The desktop is 932 wide at zoom 3.0, so on a 2.0 display the window is 932 * 3 / 2 = 1398, not
  // 1400.
  EXPECT_EQ(big.Window(2.0), (Size{1398, 900}));
}

}  // namespace
}  // namespace tvx::linkui
