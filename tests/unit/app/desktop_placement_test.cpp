/*
 * Checks which spot choosePlacement picks for a remembered desktop window, given a 1440 x 900 main
 * screen and a second display to its right, and that a move is reported with its text.
 */
#include "app/desktop_placement.h"

#include <gtest/gtest.h>

namespace tvx::app {
namespace {

using platform::ScreenRect;

TEST(ChoosePlacement, Table) {
  const ScreenRect screen{0, 0, 1440, 900};
  const std::vector<ScreenRect> displays{screen, {1440, 0, 1920, 1080}};
  struct Case {
    const char* what;
    Placement remembered;
    Placement want;
    bool moved;
  } cases[] = {
      {"nothing remembered: 85 % default", {0, 0, 0, 0}, {100, 75, 1224, 765}, false},
      {"200 x 500 counts as nothing", {10, 10, 200, 500}, {100, 75, 1224, 765}, false},
      {"on the main screen stays", {50, 60, 800, 600}, {50, 60, 800, 600}, false},
      {"on the second display stays", {1500, 100, 1200, 800}, {1500, 100, 1200, 800}, false},
      {"1 point outside still fits", {-1, 60, 800, 600}, {-1, 60, 800, 600}, false},
      {"3 points outside is moved back", {-3, 60, 800, 600}, {0, 60, 800, 600}, true},
      {"off the bottom right", {1000, 700, 800, 600}, {640, 300, 800, 600}, true},
      {"larger than the screen", {-500, -500, 3000, 2000}, {0, 39, 1440, 861}, true},
      {"above the top", {100, -300, 800, 600}, {100, 39, 800, 600}, true},
  };
  // A window that fits slides back only as far as needed: 800 x 600 at 1000,700 goes to 1440 - 800
  // = 640 and 900 - 600 = 300. A moved window also leaves the top 39 points free, so the tallest
  // one is 900 - 39 = 861.
  for (const auto& c : cases) {
    PlacementChoice got = choosePlacement(c.remembered, screen, displays);
    EXPECT_EQ(got.placement, c.want) << c.what;
    EXPECT_EQ(got.moved.has_value(), c.moved) << c.what;
  }
  auto moved = choosePlacement({1000, 700, 800, 600}, screen, displays);
  EXPECT_EQ(*moved.moved, "desktop window remembered 800x600 at 1000,700 is off screen: moved to 800x600 at 640,300");
}

}  // namespace
}  // namespace tvx::app
