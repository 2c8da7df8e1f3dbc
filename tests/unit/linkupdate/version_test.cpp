/*
 * Pins down the version rules: a text is trimmed, cut at its suffix and split at the dots into
 * 64-bit numbers, which are then compared in order. A version that cannot be read is not newer
 * than another, nor is another newer than it.
 */
#include "linkupdate/version.h"

#include <gtest/gtest.h>

namespace tvx::linkupdate {
namespace {

TEST(Newer, ComparesNumberByNumber) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  };
  // Leading zeros do not count, so 016 equals 16 and 26.1 is older than 26.016. An extra part
  // makes a version newer, as in 26.016.1. 18446744073709551615 is the largest value a part can
  // hold.
  const Case cases[] = {
      {"26.016", "26.017", true},     {"26.016", "26.16", false},   {"26.016", "26.1", false},
      {"26.016", "27", true},         {"26.016", "26.016.1", true}, {"26.016-beta", "26.016", false},
      {"26.016", "26.x", false},      {"", "27", false},            {"26.016", "", false},
      {" 26.016 ", "26.017+b1", true}, {"26.016.0", "26.016", false}, {"26..1", "27", false},
      {"1.2", "1.10", true},          {"99999999999999999999999", "1", false},
      {"26.016", "18446744073709551615", true}, {".1", "2", false},  {"1.", "2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Newer(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
  }
}

TEST(Clean, CutsSuffixAndSpace) {
  EXPECT_EQ(Clean("  26.017-beta "), "26.017");
  EXPECT_EQ(Clean("26.017+build.5"), "26.017");
  EXPECT_EQ(Clean("26.017 (linux)"), "26.017");
  EXPECT_EQ(Clean("-"), "");
  EXPECT_EQ(parts("016.2"), (std::vector<std::uint64_t>{16, 2}));
  EXPECT_FALSE(parts(""));
  EXPECT_FALSE(parts("1.-2"));
  EXPECT_FALSE(parts("1.+2"));
}

TEST(Newer, SurvivesAnyBytes) {
  std::string s;
  for (int i = 0; i < 2000; ++i) {
    // 131 is odd, so 256 steps go through all byte values, starting with a zero byte.
    s.push_back(static_cast<char>((i * 131) % 256));
    EXPECT_FALSE(Newer(s, s));
    static_cast<void>(Newer("1", s));
    static_cast<void>(Clean(s));
  }
}

}  // namespace
}  // namespace tvx::linkupdate
