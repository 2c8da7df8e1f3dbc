// The crashes folder: names, kinds, sizes, pruning, and what counts as a pending report.
#include "linkcrash/reports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/files.h"
#include "linkcrash/report_text.h"
#include "support/temp_dir.h"

namespace tvx::linkcrash {
namespace {

using testing::TempDir;

// Upper case is lowered, not dropped, while both UTF-8 bytes of the ü in "Stürzt" vanish. When no
// letter or digit is left, the kind falls back to "app".
TEST(CleanKind, KeepsLowerCaseLettersAndDigitsOnly) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Hang!", "hang"},
      {"---", "app"},
      {"Desktop 2", "desktop2"},
      {"", "app"},
      {"../../etc/passwd", "etcpasswd"},
      {"a.b/c\\d", "abcd"},
      {"Stürzt", "strzt"},
      {"go", "go"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanKind(c.in), c.want) << c.in;
}

// Only a dash in the file name itself counts: the one in the folder "/a-b/" is ignored and gives
// "app". The extension may be absent.
TEST(KindOf, IsWhatFollowsTheLastDash) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"crash-20260314-093005.127-desktop.txt", "desktop"},
      {"/x/crashes/crash-20260314-093005.127-go.txt", "go"},
      {"report.txt", "app"},
      {"/a-b/report.txt", "app"},
      {"crash-20260314-093005.127-hang", "hang"},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOf(c.in), c.want) << c.in;
}

// Each run of 26 letters starts one letter further on than the run before (index 0 is 'a', index
// 26 is 'b'), so a cut at a slightly wrong offset changes the text. It holds no white space, so
// stripping the ends leaves it alone.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

TEST(Trim, KeepsTheHeadAndTheTailAroundAMarker) {
  std::string text = patterned(100000);
  std::string t = Trim(text);
  // The count is what falls between the kept parts: 100000 - 32768 - 16344 = 50888. The marker
  // takes 29 bytes, so the result is 49141 bytes long, under the 49152 that pass unchanged.
  std::string marker = "\n\n[... 50888 bytes cut ...]\n\n";
  ASSERT_EQ(t.size(), 32768 + marker.size() + 16344);
  EXPECT_EQ(t.substr(0, 32768), text.substr(0, 32768));
  EXPECT_EQ(t.substr(32768, marker.size()), marker);
  EXPECT_EQ(t.substr(32768 + marker.size()), text.substr(100000 - 16344));
  // What it gives is short enough to pass through it again unchanged, as Send does.
  EXPECT_EQ(Trim(t), t);
  // 49152 bytes is the longest text left whole. One byte more costs the middle: 49153 - 32768 -
  // 16344 = 41 bytes are cut.
  EXPECT_EQ(Trim(patterned(49152)), patterned(49152));
  EXPECT_NE(Trim(patterned(49153)).size(), 49153u);
}

TEST(ReadTrimmed, GivesWhatTrimGivesWithoutReadingTheMiddle) {
  TempDir dir("tvx-crash-read");
  // The sizes cover an empty file, a short one, both sides of the limit and one far past it.
  for (std::size_t n : {0UL, 10UL, 49152UL, 49153UL, 100000UL, 5UL << 20}) {
    std::string text = patterned(n);
    ASSERT_TRUE(files::write(dir / "r.txt", text));
    auto got = readTrimmed(dir / "r.txt");
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, Trim(text)) << n;
  }
  EXPECT_FALSE(readTrimmed(dir / "missing.txt").ok());
  ASSERT_TRUE(files::makeDirs(dir / "a-folder.txt"));
  EXPECT_FALSE(readTrimmed(dir / "a-folder.txt").ok());
}

// All newlines at the end go before lines are counted, so the last two lines of "a\n\nb\n\n\n" are
// an empty one and "b". A missing file gives an empty string, not an error.
TEST(Tail, GivesTheLastLinesWithoutTheFinalNewline) {
  TempDir dir("tvx-crash-tail");
  ASSERT_TRUE(files::write(dir / "five.log", "one\ntwo\nthree\nfour\nfive\n"));
  ASSERT_TRUE(files::write(dir / "blank-ends.log", "a\n\nb\n\n\n"));
  struct Case {
    const char* file;
    int n;
    const char* want;
  } cases[] = {
      {"five.log", 3, "three\nfour\nfive"},
      {"five.log", 1, "five"},
      {"five.log", 5, "one\ntwo\nthree\nfour\nfive"},
      {"five.log", 120, "one\ntwo\nthree\nfour\nfive"},
      {"five.log", 0, ""},
      {"blank-ends.log", 2, "\nb"},
      {"missing.log", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Tail(dir / c.file, c.n), c.want) << c.file << " " << c.n;
}

TEST(Tail, OfAHugeLogReadsOnlyItsEndAndStartsOnAWholeLine) {
  TempDir dir("tvx-crash-tail");
  std::string log;
  for (int i = 0; i < 200000; i++) log += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(files::write(dir / "big.log", log));
  EXPECT_EQ(Tail(dir / "big.log", 2), "line 199998\nline 199999");
  // The log is 2288890 bytes long, so asking for more lines than it has still gives at most 1 MiB.
  // That window can open in the middle of a line, and the broken first piece must be dropped for
  // the text to begin with "line ".
  std::string all = Tail(dir / "big.log", 1000000);
  EXPECT_EQ(all.rfind("line ", 0), 0u) << all.substr(0, 40);
  EXPECT_LT(all.size(), (1u << 20) + 1);
}

class CrashesFolder : public ::testing::Test {
 protected:
  // Must stay declared before crashes, whose initial value reads support.path.
  TempDir support{"tvx-crash-support"};
  std::string crashes = support.path + "/crashes";
};

TEST_F(CrashesFolder, SaveWritesOneTrimmedPrivateReport) {
  // The white space around the text is stripped before trimming. Otherwise it would count towards
  // the kept head and tail, and the result would differ from Trim of the bare pattern.
  auto path = Save(support.path, "Desktop 2", "  \n" + patterned(60000) + "\n\n");
  ASSERT_TRUE(path.ok()) << path.error().text();
  std::string name = std::filesystem::path(*path).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(crash-\d{8}-\d{6}\.\d{3}-desktop2\.txt)"))) << name;
  EXPECT_EQ(std::filesystem::path(*path).parent_path().string(), crashes);
  EXPECT_EQ(testing::modeOf(crashes), 0700u);
  EXPECT_EQ(testing::modeOf(*path), 0600u);
  EXPECT_EQ(testing::readOr(*path), Trim(patterned(60000)));
  EXPECT_EQ(Pending(support.path), std::vector<std::string>{*path});
}

TEST_F(CrashesFolder, AnEmptyReportIsAnError) {
  auto path = Save(support.path, "hang", " \n\t\n");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().text(), "empty report");
  EXPECT_TRUE(Pending(support.path).empty());
}

TEST_F(CrashesFolder, AKindWithSeparatorsStaysInTheFolder) {
  auto path = Save(support.path, "../../../tmp/x.y", "text");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(std::filesystem::path(*path).parent_path().string(), crashes);
  EXPECT_EQ(kindOf(*path), "tmpxy");
  EXPECT_EQ(std::filesystem::directory_iterator(support.path)->path().filename(), "crashes");
}

TEST_F(CrashesFolder, TwentyFiveReportsPruneToTheTwentyNewest) {
  ASSERT_TRUE(files::makeDirs(crashes));
  std::vector<std::string> names;
  for (int i = 0; i < 25; i++) {
    // The second is padded to two digits so that name order is also age order; an unpadded "9"
    // would sort after "10". With the new report there are 26, so indexes 0 to 5 go.
    names.push_back(crashes + "/crash-20260101-0000" + (i < 10 ? "0" : "") + std::to_string(i) + ".000-go.txt");
    ASSERT_TRUE(files::write(names.back(), "old " + std::to_string(i)));
  }
  auto made = Save(support.path, "hang", "new");
  ASSERT_TRUE(made.ok());
  auto left = Pending(support.path);
  ASSERT_EQ(left.size(), 20u);
  // The six oldest went; the one just written stays, last by name.
  EXPECT_EQ(left.front(), names[6]);
  EXPECT_EQ(left.back(), *made);
}

// A name needs both the "crash-" start and the ".txt" end, so two of these six count. They are
// written newest first to show that the list is sorted.
TEST_F(CrashesFolder, PendingListsOnlyReportsInNameOrder) {
  ASSERT_TRUE(files::makeDirs(crashes));
  for (const char* n : {"crash-20260102-000000.000-go.txt", "crash-20260101-000000.000-hang.txt", "go-crash.txt",
                        "crash-20260103-000000.000-go.txt.tmp1234abcd", "notes.txt", "crash-x.log"}) {
    ASSERT_TRUE(files::write(crashes + "/" + n, "x"));
  }
  EXPECT_EQ(Pending(support.path), (std::vector<std::string>{crashes + "/crash-20260101-000000.000-hang.txt",
                                                             crashes + "/crash-20260102-000000.000-go.txt"}));
  EXPECT_TRUE(Pending(support.path + "/nowhere").empty());
}

}  // namespace
}  // namespace tvx::linkcrash
