/*
 * Checks how the command line selects a diagnostic mode and how the small helpers of those modes
 * read their input. The flag table is used in two ways: arguments are matched against it, and its
 * rows are walked to check their order and that each has a function to run. The helpers turn text
 * into a positive number or a default, and pick a process id out of a list.
 */
#include "app/diagnostic_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/diagnostic_env.h"
#include "app/diagnostic_process.h"
#include "support/temp_dir.h"

namespace tvx::app {
namespace {

// No match comes back as a null pointer; it becomes a readable text here so that the table can
// compare strings alone.
std::string matched(const ModeArgs& args) {
  const DiagnosticMode* m = matchDiagnosticMode(args);
  return m ? std::string(m->flag) : "(normal start)";
}

TEST(DiagnosticModes, AFlagMatchesOnlyWithTheArgumentsItNeeds) {
  struct Case {
    ModeArgs args;
    std::string mode;
  } cases[] = {
      {{}, "(normal start)"},
      {{"--self-update"}, "--self-update"},
      {{"--ax-request", "extra", "ignored"}, "--ax-request"},
      {{"--shot", "name"}, "(normal start)"},
      {{"--shot", "name", "file.png"}, "--shot"},
      {{"--watch-corner"}, "(normal start)"},
      {{"--watch-corner", "name"}, "--watch-corner"},
      {{"--test-guard"}, "--test-guard"},
      {{"--desktop", "pc"}, "(normal start)"},  // tested during the start-up
      {{"--Test-Guard"}, "(normal start)"},
      {{"pc", "--test-guard"}, "(normal start)"},  // only the first argument counts
  };
  for (const auto& c : cases) EXPECT_EQ(matched(c.args), c.mode) << (c.args.empty() ? "" : c.args[0]);
}

TEST(DiagnosticModes, RowsKeepTheOrderOfTheCommandLine) {
  // Every flag the command line tests before the normal start, in its order.
  const std::vector<std::string> order = {
      "--test-update", "--test-signin", "--test-slowpage", "--self-update", "--test-desktop", "--ax-request",
      "--test-window-position", "--test-paste", "--test-dock", "--shot", "--watch-corner", "--test-guard",
      "--test-latency", "--test-path", "--test-resize"};
  // Places count from 1, so a first row at the head of the list still passes the test against 0.
  // Only a rising order is asked for: the table may skip flags of the list, but a repeated one
  // fails because its place equals the last.
  std::size_t last = 0;
  for (const DiagnosticMode& m : diagnosticModes()) {
    auto at = std::find(order.begin(), order.end(), m.flag);
    ASSERT_NE(at, order.end()) << m.flag << " is not a one-shot flag";
    const auto place = static_cast<std::size_t>(at - order.begin()) + 1;
    EXPECT_GT(place, last) << m.flag << " out of order";
    last = place;
    EXPECT_NE(m.run, nullptr) << m.flag;
  }
}

TEST(DiagnosticEnv, NumbersAboveZeroOrTheDefault) {
  struct Case {
    std::string text;
    int want;
  } cases[] = {{"3", 3}, {" 12 ", 12}, {"0", 7}, {"-2", 7}, {"", 7}, {"2x", 7}, {"abc", 7},
               {"99999999999999999999", 7}, {"1.5", 7}};
  // The default 7 appears in no text of the table, so getting it means the text was refused. That
  // covers zero, negatives, trailing letters, fractions and a number too large for an int, while
  // spaces around a number are accepted.
  for (const auto& c : cases) EXPECT_EQ(positiveNumberOr(c.text, 7), c.want) << c.text;
  testing::ScopedEnv n("TVX_DIAG_TEST_N", "nonsense");
  EXPECT_EQ(envNumber("TVX_DIAG_TEST_N", 3), 3);
  EXPECT_EQ(envNumber("TVX_DIAG_TEST_UNSET_SURELY", 4), 4);
}

TEST(DiagnosticProcess, FirstMatchThatIsNotTheModesOwnProcess) {
  EXPECT_EQ(firstOtherPid("", 10), 0);
  EXPECT_EQ(firstOtherPid("10\n", 10), 0);
  EXPECT_EQ(firstOtherPid("10\n11\n12\n", 10), 11);
  EXPECT_EQ(firstOtherPid("7\n10\n", 10), 7);
  // Lines that are no number, negative or zero are passed over instead of ending the search.
  EXPECT_EQ(firstOtherPid("junk\n-3\n0\n42", 10), 42);
}

}  // namespace
}  // namespace tvx::app
