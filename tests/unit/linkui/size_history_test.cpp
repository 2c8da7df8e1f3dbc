/*
 * Checks the list of used desktop sizes: a use is added or folded in, the list is sorted by
 * seconds, longest first, and cut to five. The updated list comes back as the result, so each step
 * passes on the one before. The label made from a number of seconds is tested on its own.
 */
#include "linkui/size_history.h"

#include <gtest/gtest.h>

namespace tvx::linkui {
namespace {

using H = std::vector<SizeUse>;

TEST(RecordSizeUse, AddsFoldsSortsAndKeepsFive) {
  H h = RecordSizeUse({}, 1400, 900, 60, "2026-03-14");
  EXPECT_EQ(h, (H{{1400, 900, 60, "2026-03-14"}}));
  h = RecordSizeUse(h, 1200, 800, 100, "2026-03-15");
  h = RecordSizeUse(h, 1400, 900, 50, "2026-03-16");
  // 60 + 50 = 110 seconds puts 1400x900 ahead of the 100 of 1200x800, and the later date is kept.
  EXPECT_EQ(h, (H{{1400, 900, 110, "2026-03-16"}, {1200, 800, 100, "2026-03-15"}}));

  H five{{1, 1, 50, "a"}, {2, 2, 40, "b"}, {3, 3, 30, "c"}, {4, 4, 20, "d"}, {5, 5, 10, "e"}};
  EXPECT_EQ(RecordSizeUse(five, 6, 6, 35, "f"),
            (H{{1, 1, 50, "a"}, {2, 2, 40, "b"}, {6, 6, 35, "f"}, {3, 3, 30, "c"}, {4, 4, 20, "d"}}));
  // With 5 seconds the new size sorts last, behind 10, and is itself the one cut off.
  EXPECT_EQ(RecordSizeUse(five, 6, 6, 5, "f"), five);
}

TEST(RecordSizeUse, EqualSecondsKeepTheirOrder) {
  H h{{1, 1, 10, "a"}, {2, 2, 10, "b"}};
  EXPECT_EQ(RecordSizeUse(h, 3, 3, 10, "c"), (H{{1, 1, 10, "a"}, {2, 2, 10, "b"}, {3, 3, 10, "c"}}));
}

TEST(RecordSizeUse, NothingAtZeroOrLess) {
  H h{{1, 1, 10, "a"}};
  EXPECT_EQ(RecordSizeUse(h, 0, 5, 10, "x"), h);
  EXPECT_EQ(RecordSizeUse(h, 5, -1, 10, "x"), h);
  EXPECT_EQ(RecordSizeUse(h, 1, 1, 0, "x"), h);
}

TEST(UsedLabel, HoursFromAnHourOnElseMinutes) {
  EXPECT_EQ(UsedLabel(0, "h", "min"), "0 min");
  EXPECT_EQ(UsedLabel(59, "h", "min"), "0 min");
  EXPECT_EQ(UsedLabel(3599, "h", "min"), "59 min");
  EXPECT_EQ(UsedLabel(3600, "h", "min"), "1 h");
  // 28799 seconds are one short of 8 hours: the part hour is dropped, not rounded.
  EXPECT_EQ(UsedLabel(7 * 3600 + 3599, "h", "min"), "7 h");
}

}  // namespace
}  // namespace tvx::linkui
