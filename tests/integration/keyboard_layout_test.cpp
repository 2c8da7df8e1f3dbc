// The keyboard layout in force, read from a display of the test's own whose layout setxkbmap sets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/keyboard_layout.h"
#include "integration/support_display.h"
#include "platform/keyboard_layout.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx {
namespace {

// Checks the path from an XKB layout to its Windows layout code on a real X server. A helper runs
// setxkbmap against a private virtual display, the platform code reads back the description of the
// layout in force, and the app code turns that description into a code. The layout has to be set
// before each read, since both sides share only the display. The last test covers a display that
// can't be reached.
Status setLayout(const std::string& display, const std::vector<std::string>& args) {
  process::Launch l;
  l.argv = {"setxkbmap", "-display", display};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  l.out = process::Output::Null;
  l.err = process::Output::Capture;
  auto r = process::run(l, 20s);
  if (!r) return r.error();
  // args must hold at least two entries, since the message names the layout by args[1], the value
  // after "-layout".
  if (!r->status.success()) return Error("setxkbmap " + args[1] + ": " + r->err);
  return {};
}

TEST(KeyboardLayout, EachLayoutOfTheTableReadFromXkbGivesItsWindowsLayout) {
  auto display = itest::VirtualDisplay::start();
  ASSERT_TRUE(display.ok()) << display.error().text();
  // keyboardLayoutName takes no display, so the test's own server is chosen through DISPLAY.
  testing::ScopedEnv env("DISPLAY", (*display)->name());
  struct Case {
    std::vector<std::string> args;
    std::string description;
    std::string windows;
  };
  // An empty code means the description has no Windows layout, as for Dvorak, although plain "us"
  // gives 0x0409.
  const std::vector<Case> cases = {
      {{"-layout", "it"}, "Italian", "0x0410"},
      {{"-layout", "gb"}, "English (UK)", "0x0809"},
      {{"-layout", "us"}, "English (US)", "0x0409"},
      {{"-layout", "us", "-variant", "intl"}, "English (US, intl., with dead keys)", "0x0409"},
      {{"-layout", "br"}, "Portuguese (Brazil)", "0x0416"},
      {{"-layout", "pt"}, "Portuguese", "0x0816"},
      {{"-layout", "latam"}, "Spanish (Latin American)", "0x080A"},
      {{"-layout", "es"}, "Spanish", "0x040A"},
      {{"-layout", "de"}, "German", "0x0407"},
      {{"-layout", "fr"}, "French", "0x040C"},
      {{"-layout", "ch"}, "German (Switzerland)", "0x0407"},
      {{"-layout", "ch", "-variant", "fr"}, "French (Switzerland)", "0x040C"},
      {{"-layout", "ca"}, "French (Canada)", "0x040C"},
      {{"-layout", "us", "-variant", "dvorak"}, "English (Dvorak)", ""},
      {{"-layout", "ru"}, "Russian", ""},
      // Two groups: the first is the one in force.
      {{"-layout", "de,fr"}, "German", "0x0407"},
  };
  for (const auto& c : cases) {
    // Each case replaces the layout left by the one before, so a failed set ends the test rather
    // than reading a stale layout.
    ASSERT_TRUE(setLayout((*display)->name(), c.args).ok()) << c.description;
    auto name = platform::keyboardLayoutName();
    ASSERT_TRUE(name.has_value()) << c.description;
    EXPECT_EQ(*name, c.description);
    EXPECT_EQ(app::windowsLayout(*name), c.windows) << *name;
  }
}

TEST(KeyboardLayout, WithoutADisplayThereIsNoLayoutAndNoArgument) {
  testing::ScopedEnv env("DISPLAY", ":9999");
  EXPECT_FALSE(platform::keyboardLayoutName().has_value());
  EXPECT_EQ(app::keyboardArg(), "");
}

}  // namespace
}  // namespace tvx
