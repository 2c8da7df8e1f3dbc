/*
 * Checks which arguments LineArgs removes and appends for a fast line and for a slow one, where
 * either of its two flags alone is enough for the slow form.
 */
#include "linkui/line_args.h"

#include <gtest/gtest.h>

namespace tvx::linkui {
namespace {

using Args = std::vector<std::string>;

TEST(LineArgs, FastLineAppendsLanAndGfx) {
  EXPECT_EQ(LineArgs({"/v:a", "+fonts", "/sound"}, false, false), (Args{"/v:a", "+fonts", "/sound", "/network:lan", "/gfx"}));
}

TEST(LineArgs, SlowLineOrSettingDropsTheCostlyOnes) {
  // Dropping goes by the whole name, with or without a colon value: `/sound:sys:alsa` goes,
  // `/soundx` stays.
  Args in{"/v:a", "+fonts", "/sound", "/sound:sys:alsa", "/printer", "/printer:HP", "/microphone", "/soundx"};
  Args want{"/v:a", "/microphone", "/soundx", "-wallpaper", "-themes", "/network:auto", "/gfx:AVC444"};
  EXPECT_EQ(LineArgs(in, false, true), want);
  EXPECT_EQ(LineArgs(in, true, false), want);
  EXPECT_EQ(LineArgs(in, true, true), want);
}

}  // namespace
}  // namespace tvx::linkui
