/*
 * Runs a table of argument lists through parseCommandLine and compares the mode, the PC and both
 * flags of each result.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace tvx::app {

// The argument of --desktop is trimmed and put in lower case, so "  Studio-PC " gives "studio-pc".
// In the last row --test-choice stays off because --desktop has already matched.
TEST(CommandLine, FirstMatchDecidesAndUnknownStartsTheApp) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    std::string desktop;
    bool automation;
    // Rows that leave this out expect false.
    bool testChoice = false;
  } cases[] = {
      {{}, Mode::App, "", false},
      {{"--contract"}, Mode::Contract, "", false},
      {{"--contract", "--version"}, Mode::Contract, "", false},
      {{"--version"}, Mode::Version, "", false},
      {{"--version", "extra"}, Mode::Version, "", false},
      {{"--desktop", "  Studio-PC "}, Mode::App, "studio-pc", false},
      {{"--desktop"}, Mode::App, "", false},  // a flag without its argument does not match
      {{"--desktop", "A", "ignored"}, Mode::App, "a", false},
      {{"--nonsense"}, Mode::App, "", false},
      {{"--automation"}, Mode::App, "", true},
      {{"studio-pc", "--version"}, Mode::App, "", false},  // only the first argument counts
      {{"--test-choice", "extra"}, Mode::App, "", false, true},
      {{"--desktop", "pc", "--test-choice"}, Mode::App, "pc", false, false},
  };
  for (const auto& c : cases) {
    CommandLine cl = parseCommandLine(c.args);
    // Failures are labelled with the first argument only, so rows that share a flag share a label.
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(cl.mode, c.mode) << what;
    EXPECT_EQ(cl.desktopPC, c.desktop) << what;
    EXPECT_EQ(cl.automation, c.automation) << what;
    EXPECT_EQ(cl.testChoice, c.testChoice) << what;
  }
}

}  // namespace tvx::app
