/*
 * Feeds fixed texts to the helpers behind the diagnostic modes and compares what comes back.
 * Credentials are taken from a file's text over given defaults or from the first two lines of a
 * stream, log lines are picked by needle, and latency samples are reduced to a median. Nearly all
 * of it works on strings in memory; the credentials path comes from an environment variable.
 */
#include "app/diagnostic_desktop.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_dir.h"

namespace tvx::app {
namespace {

TEST(TestCredentialsFile, UserAndPasswordLinesTrimmedALaterOneWinning) {
  struct Case {
    std::string text;
    std::string user, password;
  } cases[] = {
      {"user=anna\npassword=secret\n", "anna", "secret"},
      {"  user=anna\npassword=x\n", "base", "x"},  // a line must begin with the key
      {"user=  anna  \r\npassword=\t two words \r\n", "anna", "two words"},
      {"user=a\nuser=b\npassword=1\npassword=2", "b", "2"},
      {"# comment\nname=x\nUSER=y\n", "base", "pw"},
      {"password=p=q\n", "base", "p=q"},
      {"", "base", "pw"},
  };
  for (const auto& c : cases) {
    // The pair passed in is the fallback, so a row expecting "base" or "pw" shows that the text
    // set nothing for that field. The indented user row keeps "base" yet takes password "x": each
    // field falls back on its own.
    TestCredentials got = parseCredentialsFile(c.text, {"base", "pw"});
    EXPECT_EQ(got.user, c.user) << c.text;
    EXPECT_EQ(got.password, c.password) << c.text;
  }
}

TEST(TestCredentialsFile, MissingOrUnreadableFileIsNoFile) {
  {
    // The inner block ends this object's life before the same variable is set again below.
    testing::ScopedEnv none("TAVRIX_TEST_CRED_FILE", "/nonexistent/creds");
    EXPECT_FALSE(credentialsFileText().has_value());
  }
  testing::TempDir dir;
  testing::ScopedEnv folder("TAVRIX_TEST_CRED_FILE", dir.path);
  EXPECT_FALSE(credentialsFileText().has_value()) << "a folder is not a file";
}

TEST(TestCredentials, TwoLinesFromStandardInputTrimmedOrEmptyWhereItEnds) {
  std::istringstream both(" anna \n p w \n");
  TestCredentials c = credentialsFromLines(both);
  EXPECT_EQ(c.user, "anna");
  EXPECT_EQ(c.password, "p w");
  std::istringstream one("anna");
  c = credentialsFromLines(one);
  EXPECT_EQ(c.user, "anna");
  EXPECT_EQ(c.password, "");
  std::istringstream none("");
  c = credentialsFromLines(none);
  EXPECT_EQ(c.user, "");
}

TEST(TestLogLines, LinesWithAnyNeedleTheLastOnesKept) {
  const std::string log = "a cliprdr 1\nb\nc cliprdr 2\nd desktop args x\ne cliprdr 3\n";
  EXPECT_EQ(linesContaining(log, {"cliprdr"}), (std::vector<std::string>{"a cliprdr 1", "c cliprdr 2", "e cliprdr 3"}));
  // Three lines match and the limit is 2, so the oldest is dropped and the order of the log stays.
  EXPECT_EQ(linesContaining(log, {"cliprdr"}, 2), (std::vector<std::string>{"c cliprdr 2", "e cliprdr 3"}));
  // One needle is enough for a line; "reopening" occurs nowhere in the log.
  EXPECT_EQ(linesContaining(log, {"desktop args", "reopening"}), (std::vector<std::string>{"d desktop args x"}));
  EXPECT_TRUE(linesContaining("", {"x"}).empty());
}

}  // namespace
}  // namespace tvx::app

#include "app/diagnostic_samples.h"

namespace tvx::app {
namespace {

TEST(LatencySamples, MedianOfTheAnsweredSamplesTheUpperMiddleForAnEvenCount) {
  struct Case {
    std::vector<int> samples;
    int median;
  } cases[] = {
      {{}, -1},
      {{-1, -1, -1, -1, -1, -1}, -1},  // every sample timed out
      {{40}, 40},
      {{30, 10, 20}, 20},
      {{40, 10, 30, 20}, 30},
      {{-1, 50, -1, 10}, 50},
      {{0, 0, 5}, 0},
  };
  // Samples of -1 are left out before sorting: {-1, 50, -1, 10} leaves 10 and 50, and index 2 / 2
  // = 1 gives 50.
  for (const auto& c : cases) EXPECT_EQ(medianMs(c.samples), c.median) << samplesText(c.samples);
  EXPECT_EQ(samplesText({120, -1, 95}), "[120 -1 95]");
  EXPECT_EQ(samplesText({}), "[]");
  // The date, the time and their two spaces take 20 characters; a shorter line has nothing after
  // them and gives "".
  EXPECT_EQ(withoutDateAndTime("2026/12/16 20:28:10 desktop args: /u:x"), "desktop args: /u:x");
  EXPECT_EQ(withoutDateAndTime("short"), "");
}

}  // namespace
}  // namespace tvx::app
