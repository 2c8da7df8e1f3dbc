#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "app/context.h"
#include "app/current_pc.h"
#include "app/desktop_settings.h"
#include "core/files.h"
#include "core/json.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "texts/texts.h"

namespace tvx::app {

// Readable failure messages for the records compared below.
void PrintTo(const Placement& p, std::ostream* os) { *os << fmt::format("{{X {} Y {} W {} H {}}}", p.X, p.Y, p.W, p.H); }
// Doubled braces are literal ones in fmt, so a use of 800 by 600 prints as {800x600 0s
// 2026-01-02}.
void PrintTo(const SizeUse& u, std::ostream* os) { *os << fmt::format("{{{}x{} {}s {}}}", u.w, u.h, u.seconds, u.last); }

namespace {

// What a read with nothing usable in it has to equal. Decoding marks the text size as a zoom even
// when there is no file, so the expected value carries that mark too.
DesktopSettings defaults() {
  DesktopSettings d;
  d.size_is = "zoom";
  return d;
}

// Builds settings the way the page sends them, without the file decoder, so no pixel size is
// converted here. Bad JSON fails the test but goes on with an empty object, because a function
// that returns a value cannot use ASSERT.
DesktopSettings fromPage(const std::string& text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  DesktopSettings s;
  EXPECT_TRUE(fromJson(doc.value_or(json::Json::object()), s)) << text;
  return s;
}

using testing::modeOf;

// Each test gets its own support folder and starts with no PC, no test mode, no language.
class DesktopSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    setCurrentPC("");
    setTestMode(false);
  }
  void TearDown() override {
    setCurrentPC("");
    setTestMode(false);
  }

  // The languages and the texts installer of a context of this test's own.
  InstalledContext context_{std::make_shared<AppContext>()};

  std::string dir() const { return home_.dir.path + "/Tavrix"; }
  // Stays on the ordinary file in test mode too, so store() and stored() do not follow
  // setTestMode.
  std::string path() const { return dir() + "/desktop.json"; }
  // A failed ASSERT in here leaves only this helper, not the test that called it; the test then
  // runs on and fails at its own checks.
  void store(const std::string& text) {
    ASSERT_TRUE(files::makeDirs(dir()).ok());
    ASSERT_TRUE(files::write(path(), text).ok());
  }
  std::string stored() const {
    auto text = files::read(path());
    EXPECT_TRUE(text.ok()) << path();
    return text.valueOr("");
  }

  // GoogleTest builds a new fixture object for each test, so this member exists before SetUp runs
  // and outlives TearDown.
  testing::DataHome home_{"tvx-desktop-settings"};
};

// A stored file for PC alpha: shared window 1000×700, alpha's own full screen, text size,
// window and one size used.
const char* kWithAlpha = R"({
  "fullscreen": false, "text_size": "120", "size_is": "zoom", "last_pc": "alpha", "last_user": "worker",
  "window": {"X": 10, "Y": 20, "W": 1000, "H": 700},
  "per_pc": {"alpha": {"text_size": "175", "fullscreen": true, "all_monitors": true,
                       "window": {"X": 50, "Y": 60, "W": 1400, "H": 900},
                       "size_history": [{"w": 1400, "h": 900, "seconds": 600, "last": "2026-03-14"}]}}
})";

// ---- Reading: pixels stored by older versions become a zoom ----

struct NormaliseCase {
  const char* file;
  // Divides a stored pixel size to give the zoom; values below 1 are taken as 1.
  double scale;
  const char* textSize;
};

// A size without the zoom mark is divided by the scale, rounded, lowered to a multiple of 5 and
// held between 100 and 500: 309 at 2.0 gives 154.5, then 155, while 263 at 1.0 gives 260. Text
// that is no number passes through, except that an empty one becomes auto. Whatever came in, the
// result is marked as a zoom.
TEST_F(DesktopSettingsFile, OldPixelSizesBecomeAZoomForTheScreen) {
  const NormaliseCase cases[] = {
      {R"({"text_size": "300", "size_is": ""})", 2.0, "150"},
      {R"({"text_size": "auto"})", 2.0, "auto"},
      {R"({"text_size": "97"})", 1.0, "100"},
      {R"({"text_size": "2000"})", 1.0, "500"},
      {R"({"text_size": "263"})", 1.0, "260"},  // lowered to a multiple of 5
      {R"({"text_size": "309"})", 2.0, "155"},  // 154.5 rounds up before lowering
      {R"({"text_size": "225"})", 1.5, "150"},
      {R"({"text_size": "150"})", 0.5, "150"},  // a scale below 1 counts as 1
      {R"({"text_size": "-40"})", 1.0, "100"},
      {R"({"text_size": "300", "size_is": "zoom"})", 2.0, "300"},  // already a zoom
      {R"({"text_size": ""})", 2.0, "auto"},
      {R"({"text_size": "big"})", 2.0, "big"},
  };
  for (const auto& c : cases) {
    DesktopSettings s = decodeDesktopSettings(c.file, c.scale);
    EXPECT_EQ(s.text_size, c.textSize) << c.file << " at " << c.scale;
    EXPECT_EQ(s.size_is, "zoom") << c.file;
  }
}

// Only the shared size is converted: 300 at scale 2.0 becomes 150 at the top but stays 300 under
// alpha. An empty size in an entry also stays empty at this stage and turns into auto only when
// loaded for that PC.
TEST_F(DesktopSettingsFile, PerPcTextSizesAreUsedAsStored) {
  DesktopSettings s = decodeDesktopSettings(
      R"({"text_size": "300", "per_pc": {"alpha": {"text_size": "300"}, "beta": {"text_size": ""}}})", 2.0);
  EXPECT_EQ(s.text_size, "150");
  ASSERT_TRUE(s.per_pc.has_value());
  EXPECT_EQ(s.per_pc->at("alpha").text_size, "300");
  EXPECT_EQ(s.per_pc->at("beta").text_size, "");
}

// ---- Reading: tolerant of damage ----

TEST_F(DesktopSettingsFile, MissingOrMalformedFileGivesDefaults) {
  EXPECT_EQ(rawDesktopSettings(), defaults()) << "no file";
  // Covers JSON cut off in the middle, an empty file, and JSON that is valid but not an object.
  // None of them may yield a partial result: the fullscreen value ahead of the cut is dropped too.
  for (const char* text : {R"({"fullscreen": true, "sharp": tr)", "[1, 2]", "", "\"text\"", "null"}) {
    store(text);
    EXPECT_EQ(rawDesktopSettings(), defaults()) << text;
  }
}

// Damage is contained at the smallest level. A bad X becomes 0 while Y, W and H stay, a bad list
// counts as absent, and a number where text belongs leaves text_size at its default. The entry
// alpha is no object and vanishes, while beta loses only its fullscreen. In beta's history the
// bare 3 is skipped, and the other item stays with 0 seconds.
TEST_F(DesktopSettingsFile, WrongTypedMemberKeepsOnlyItsOwnDefault) {
  DesktopSettings s = decodeDesktopSettings(R"({
    "fullscreen": "yes", "sharp": true, "text_size": 150, "last_user": "worker",
    "window": {"X": "a", "Y": 7, "W": 500, "H": 400},
    "folders": "Desktop", "size_history": {"w": 1},
    "per_pc": {"alpha": 5, "beta": {"fullscreen": 1, "all_monitors": true,
               "size_history": [3, {"w": 800, "h": 600, "seconds": "x", "last": "2026-01-02"}]}}
  })", 1.0);
  DesktopSettings want = defaults();
  want.sharp = true;
  want.last_user = "worker";
  want.window = {0, 7, 500, 400};
  PcSettings beta;
  beta.all_monitors = true;
  beta.size_history = std::vector<SizeUse>{{800, 600, 0, "2026-01-02"}};
  want.per_pc = std::map<std::string, PcSettings>{{"beta", beta}};
  EXPECT_EQ(s, want);
}

// The match without case also holds inside nested objects: the lowercase x, y, w and h fill the
// window. Unknown keys are skipped at both levels.
TEST_F(DesktopSettingsFile, KeysMatchWithoutRegardToCaseAndUnknownKeysAreIgnored) {
  DesktopSettings s = decodeDesktopSettings(R"({
    "FullScreen": true, "LAST_USER": "worker", "Slow_Line": true, "colour": "blue",
    "Window": {"x": 5, "y": -3, "w": 300, "h": 200, "depth": 9}
  })", 1.0);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_TRUE(s.slow_line);
  EXPECT_EQ(s.last_user, "worker");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(s.window, (Placement{5, -3, 300, 200}));
}

// Both spellings fit the same member, so the exact one has to win, here even though it stands
// second in the text.
TEST_F(DesktopSettingsFile, ExactKeyWinsOverOneThatDiffersInCase) {
  DesktopSettings s = decodeDesktopSettings(R"({"Last_User": "other", "last_user": "worker"})", 1.0);
  EXPECT_EQ(s.last_user, "worker");
}

// ---- The file as written ----

TEST_F(DesktopSettingsFile, FileLayoutIsIndentedOrderedWithSortedPcs) {
  // The PCs are stored with zeta first, and the settings saved below carry no PC map. The save
  // therefore has to take the entries over from the file, and it writes them sorted by name.
  store(R"({"per_pc": {"zeta": {"text_size": "auto", "window": {"W": 300, "H": 200}},
                        "alpha": {"text_size": "120", "fullscreen": true,
                                  "size_history": [{"w": 1280, "h": 800, "seconds": 90, "last": "2026-03-14"}]}}})");
  DesktopSettings s;
  s.fullscreen = true;
  s.text_size = "150";
  s.sharp = true;
  s.folders = std::vector<std::string>{"Desktop", "Documents"};
  s.last_user = "worker";
  s.last_pc = "alpha";
  s.language = "it";
  s.window = {-1440, 25, 1280, 800};
  s.size_history = std::vector<SizeUse>{{1280, 800, 3600, "2026-03-14"}};
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  // Compares the whole text, so key order, the indent of two spaces and the missing final newline
  // all count. A window is written even when it is all zeros, while zeta, which has no history,
  // gets no size_history key. The zoom mark appears although the test never set it.
  EXPECT_EQ(stored(), R"({
  "fullscreen": true,
  "all_monitors": false,
  "text_size": "150",
  "size_is": "zoom",
  "sharp": true,
  "slow_line": false,
  "folders": [
    "Desktop",
    "Documents"
  ],
  "last_user": "worker",
  "last_pc": "alpha",
  "language": "it",
  "window": {
    "X": -1440,
    "Y": 25,
    "W": 1280,
    "H": 800
  },
  "size_history": [
    {
      "w": 1280,
      "h": 800,
      "seconds": 3600,
      "last": "2026-03-14"
    }
  ],
  "per_pc": {
    "alpha": {
      "text_size": "120",
      "fullscreen": true,
      "all_monitors": false,
      "window": {
        "X": 0,
        "Y": 0,
        "W": 0,
        "H": 0
      },
      "size_history": [
        {
          "w": 1280,
          "h": 800,
          "seconds": 90,
          "last": "2026-03-14"
        }
      ]
    },
    "zeta": {
      "text_size": "auto",
      "fullscreen": false,
      "all_monitors": false,
      "window": {
        "X": 0,
        "Y": 0,
        "W": 300,
        "H": 200
      }
    }
  }
})");
}

// An empty history and an empty PC map are treated like absent ones and get no key, but absent
// folders are written as null, so that key is there in either case.
TEST_F(DesktopSettingsFile, EmptyHistoryAndPcMapAreLeftOutAndAbsentFoldersAreNull) {
  DesktopSettings s;
  s.size_history = std::vector<SizeUse>{};
  s.per_pc = std::map<std::string, PcSettings>{};
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  EXPECT_EQ(stored(), R"({
  "fullscreen": false,
  "all_monitors": false,
  "text_size": "auto",
  "size_is": "zoom",
  "sharp": false,
  "slow_line": false,
  "folders": null,
  "last_user": "",
  "last_pc": "",
  "language": "",
  "window": {
    "X": 0,
    "Y": 0,
    "W": 0,
    "H": 0
  }
})");
}

// Absent folders go out as null and an empty list as an empty array. If both were written alike,
// the reader could not tell them apart again.
TEST_F(DesktopSettingsFile, NoFoldersAndAnEmptyListOfFoldersStayApart) {
  for (bool empty : {false, true}) {
    DesktopSettings s;
    if (empty) s.folders = std::vector<std::string>{};
    ASSERT_TRUE(saveDesktopSettings(s).ok());
    EXPECT_EQ(rawDesktopSettings().folders, s.folders) << "empty list: " << empty;
  }
}

TEST_F(DesktopSettingsFile, EverythingWrittenReadsBackTheSame) {
  ASSERT_TRUE(files::makeDirs(dir()).ok());
  store(kWithAlpha);
  DesktopSettings s = rawDesktopSettings();
  s.folders = std::vector<std::string>{"Downloads"};
  s.slow_line = true;
  s.size_history = std::vector<SizeUse>{{1024, 768, 5, "2026-02-01"}, {800, 600, 7, "2026-02-02"}};
  // No PC is current, so the values go to the top level and the PC map is written just as it
  // stands in the settings.
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  EXPECT_EQ(rawDesktopSettings(), s);
}

TEST_F(DesktopSettingsFile, FolderIsPrivateAndFileOwnerOnlyWithNoLeftovers) {
  // The folder must not exist yet, or its mode would not show what the save itself creates.
  ASSERT_FALSE(files::exists(dir()));
  ASSERT_TRUE(saveDesktopSettings(DesktopSettings{}).ok());
  EXPECT_EQ(modeOf(dir()), 0700u);
  EXPECT_EQ(modeOf(path()), 0600u);
  // The second save goes over an existing file; the listing below then proves that nothing but the
  // settings file is left in the folder.
  ASSERT_TRUE(saveDesktopSettings(DesktopSettings{}).ok());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"desktop.json"});
}

// The first read in test mode finds no test file and gives defaults, not the real user. Switching
// back at the end shows that saving in test mode left the ordinary file as it was.
TEST_F(DesktopSettingsFile, TestModeUsesItsOwnFile) {
  store(R"({"last_user": "real"})");
  setTestMode(true);
  EXPECT_EQ(desktopSettingsFile(), dir() + "/desktop-test.json");
  EXPECT_EQ(rawDesktopSettings().last_user, "");
  DesktopSettings s;
  s.last_user = "tester";
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  EXPECT_EQ(rawDesktopSettings().last_user, "tester");
  setTestMode(false);
  EXPECT_EQ(rawDesktopSettings().last_user, "real");
}

TEST_F(DesktopSettingsFile, WriteFailureIsReturned) {
  // A plain file where the support folder should be makes both the folder and the write fail.
  ASSERT_TRUE(files::write(dir(), "not a folder").ok());
  Status st = saveDesktopSettings(DesktopSettings{});
  ASSERT_FALSE(st.ok());
  // The error has to name the file, so that the message tells which save failed.
  EXPECT_NE(st.error().text().find("desktop.json"), std::string::npos) << st.error().text();
}

// The save adds the zoom mark, which stops the decoder from dividing again. Without it 300 would
// come back as 150 at scale 2.0, and shrink once more with every round.
TEST_F(DesktopSettingsFile, SavedSizeIsNotConvertedAgainOnTheNextRead) {
  DesktopSettings s;
  s.text_size = "300";
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  EXPECT_EQ(decodeDesktopSettings(stored(), 2.0).text_size, "300");
}

// ---- Loading for the current PC ----

TEST_F(DesktopSettingsFile, CurrentPcValuesReplaceTheSharedOnes) {
  store(kWithAlpha);
  setCurrentPC("alpha");
  DesktopSettings s = loadDesktopSettings();
  EXPECT_EQ(s.text_size, "175");
  EXPECT_TRUE(s.fullscreen);
  EXPECT_TRUE(s.all_monitors);
  EXPECT_EQ(s.window, (Placement{50, 60, 1400, 900}));
  EXPECT_EQ(s.size_history, (std::vector<SizeUse>{{1400, 900, 600, "2026-03-14"}}));
  EXPECT_EQ(s.last_user, "worker") << "shared keys stay";
  // Laying alpha's values over the shared ones does not use up the map: the loaded settings still
  // carry all entries.
  EXPECT_EQ(s.per_pc, rawDesktopSettings().per_pc);
}

TEST_F(DesktopSettingsFile, WithoutAnEntryForThePcTheSharedValuesStay) {
  store(kWithAlpha);
  // PC names, unlike JSON keys, are matched with case, so "Alpha" does not find the entry alpha.
  for (const char* pc : {"", "beta", "Alpha"}) {
    setCurrentPC(pc);
    EXPECT_EQ(loadDesktopSettings(), rawDesktopSettings()) << "PC " << pc;
  }
}

TEST_F(DesktopSettingsFile, EmptyPerPcTextSizeLoadsAsAuto) {
  store(R"({"text_size": "120", "size_is": "zoom", "per_pc": {"alpha": {"text_size": ""}}})");
  setCurrentPC("alpha");
  EXPECT_EQ(loadDesktopSettings().text_size, "auto");
}

// A window counts as usable only when it is wider than 200 and higher than 150. Both limits are
// exclusive: 200 x 500 and 500 x 150 leave the shared window in place, while 201 x 151 replaces
// it.
TEST_F(DesktopSettingsFile, OnlyAUsablePerPcWindowReplacesTheShared) {
  struct Case {
    std::int64_t w, h;
    bool replaces;
  };
  const Case cases[] = {{180, 900, false}, {200, 500, false}, {500, 150, false}, {0, 0, false}, {201, 151, true}};
  for (const auto& c : cases) {
    // The doubled braces are there for fmt; only the two single pairs take the width and height.
    store(fmt::format(R"({{"window": {{"X": 1, "Y": 2, "W": 1000, "H": 700}},
                          "per_pc": {{"alpha": {{"window": {{"X": 9, "Y": 9, "W": {}, "H": {}}}}}}}}})",
                      c.w, c.h));
    setCurrentPC("alpha");
    Placement want = c.replaces ? Placement{9, 9, c.w, c.h} : Placement{1, 2, 1000, 700};
    EXPECT_EQ(loadDesktopSettings().window, want) << c.w << "x" << c.h;
  }
}

// ---- Saving ----

TEST_F(DesktopSettingsFile, SavingWithACurrentPcCreatesItsEntryAndKeepsTheSharedValues) {
  store(R"({"fullscreen": false, "text_size": "120", "size_is": "zoom",
            "window": {"X": 1, "Y": 2, "W": 1000, "H": 700}})");
  setCurrentPC("alpha");
  // Alpha has no entry yet, so this load returns the shared values, and the changes below are what
  // the save has to put into a new entry.
  DesktopSettings s = loadDesktopSettings();
  s.fullscreen = true;
  s.text_size = "200";
  s.window = {5, 6, 1300, 850};
  s.sharp = true;
  ASSERT_TRUE(saveDesktopSettings(s).ok());

  DesktopSettings raw = rawDesktopSettings();
  EXPECT_FALSE(raw.fullscreen);
  EXPECT_EQ(raw.text_size, "120");
  EXPECT_EQ(raw.window, (Placement{1, 2, 1000, 700}));
  EXPECT_TRUE(raw.sharp) << "shared keys are written at the top";
  ASSERT_TRUE(raw.per_pc && raw.per_pc->count("alpha"));
  const PcSettings& alpha = raw.per_pc->at("alpha");
  EXPECT_TRUE(alpha.fullscreen);
  EXPECT_EQ(alpha.text_size, "200");
  EXPECT_EQ(alpha.window, (Placement{5, 6, 1300, 850}));

  DesktopSettings loaded = loadDesktopSettings();
  EXPECT_TRUE(loaded.fullscreen);
  EXPECT_EQ(loaded.text_size, "200");
  // The load for beta reads the top level, which would show fullscreen as true if the save had
  // written alpha's value there.
  setCurrentPC("beta");
  EXPECT_FALSE(loadDesktopSettings().fullscreen) << "another PC still sees the shared value";
}

TEST_F(DesktopSettingsFile, SavingForOnePcLeavesTheOthersEntries) {
  store(kWithAlpha);
  setCurrentPC("beta");
  DesktopSettings s = loadDesktopSettings();
  s.all_monitors = true;
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  DesktopSettings raw = rawDesktopSettings();
  ASSERT_TRUE(raw.per_pc.has_value());
  EXPECT_EQ(raw.per_pc->size(), 2u);
  EXPECT_TRUE(raw.per_pc->at("alpha").fullscreen);
  EXPECT_TRUE(raw.per_pc->at("beta").all_monitors);
}

// A history that is not set means "not given", so the save keeps alpha's stored one while it still
// replaces the other values of the entry.
TEST_F(DesktopSettingsFile, SavingWithoutAHistoryKeepsThePcsStoredOne) {
  store(kWithAlpha);
  setCurrentPC("alpha");
  DesktopSettings s = loadDesktopSettings();
  s.size_history.reset();
  s.fullscreen = false;
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  DesktopSettings raw = rawDesktopSettings();
  const PcSettings& alpha = raw.per_pc->at("alpha");
  EXPECT_FALSE(alpha.fullscreen);
  EXPECT_EQ(alpha.size_history, (std::vector<SizeUse>{{1400, 900, 600, "2026-03-14"}}));
}

// Here the map is given, and it replaces the stored one as a whole: alpha is gone afterwards.
// Compare the layout test, where a map that is not set leaves the stored entries alone.
TEST_F(DesktopSettingsFile, WithoutACurrentPcThePcMapSentReplacesTheStoredOne) {
  store(kWithAlpha);
  DesktopSettings s = rawDesktopSettings();
  s.per_pc = std::map<std::string, PcSettings>{{"beta", PcSettings{"110", false, true, {}, {}}}};
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  EXPECT_EQ(rawDesktopSettings().per_pc, s.per_pc);
}

TEST_F(DesktopSettingsFile, AChangedLanguageBecomesChosenAndReinstallsTheTexts) {
  std::vector<std::string> installed;
  app()->languages.setScriptInstaller([&](const std::string& script) { installed.push_back(script); });
  app()->languages.setChosen("en");
  DesktopSettings s;
  s.language = "it";
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  EXPECT_EQ(app()->languages.chosen(), "it");
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_NE(installed[0].find(R"(window.TVX_CHOSEN = "it")"), std::string::npos);

  ASSERT_TRUE(saveDesktopSettings(s).ok());
  EXPECT_EQ(installed.size(), 1u) << "an unchanged language installs nothing";
  EXPECT_EQ(rawDesktopSettings().language, "it");
}

// ---- The page's save ----

TEST_F(DesktopSettingsFile, PageSaveKeepsLastPcAndTheRememberedWindowWhenItsOwnIsUnusable) {
  store(kWithAlpha);
  setCurrentPC("alpha");
  ASSERT_TRUE(savePageSettings(fromPage(R"({"last_pc": "beta", "fullscreen": false, "text_size": "150",
                                            "window": {"X": 0, "Y": 0, "W": 0, "H": 0}})"))
                  .ok());
  DesktopSettings raw = rawDesktopSettings();
  EXPECT_EQ(raw.last_pc, "alpha");
  const PcSettings& alpha = raw.per_pc->at("alpha");
  EXPECT_EQ(alpha.window, (Placement{50, 60, 1400, 900}));
  EXPECT_FALSE(alpha.fullscreen);
  EXPECT_EQ(alpha.text_size, "150");
}

TEST_F(DesktopSettingsFile, PageSaveStoresAUsableWindow) {
  store(kWithAlpha);
  setCurrentPC("alpha");
  ASSERT_TRUE(savePageSettings(fromPage(R"({"window": {"X": 3, "Y": 4, "W": 900, "H": 600}})")).ok());
  EXPECT_EQ(loadDesktopSettings().window, (Placement{3, 4, 900, 600}));
}

// The same protection holds for the top level: an empty last_pc does not erase "alpha", and a
// window 150 wide is refused in spite of its height of 900. The history was not sent and stays,
// while sharp is taken.
TEST_F(DesktopSettingsFile, PageSaveWithoutCurrentPcKeepsLastPcAndWindow) {
  store(R"({"last_pc": "alpha", "size_is": "zoom", "window": {"X": 1, "Y": 2, "W": 1000, "H": 700},
            "size_history": [{"w": 1000, "h": 700, "seconds": 30, "last": "2026-03-01"}]})");
  ASSERT_TRUE(savePageSettings(fromPage(R"({"last_pc": "", "window": {"W": 150, "H": 900}, "sharp": true})")).ok());
  DesktopSettings raw = rawDesktopSettings();
  EXPECT_EQ(raw.last_pc, "alpha");
  EXPECT_EQ(raw.window, (Placement{1, 2, 1000, 700}));
  EXPECT_EQ(raw.size_history, (std::vector<SizeUse>{{1000, 700, 30, "2026-03-01"}}));
  EXPECT_TRUE(raw.sharp);
}

// A missing key and null both mean "not sent" and keep the history. An empty list is a request to
// clear it, which leaves the entry with no history at all.
TEST_F(DesktopSettingsFile, PageSizeHistoryClearsWhenEmptyAndKeepsWhenNotSent) {
  struct Case {
    const char* page;
    std::optional<std::vector<SizeUse>> want;
  };
  const std::vector<SizeUse> kept{{1400, 900, 600, "2026-03-14"}};
  const Case cases[] = {
      {R"({"fullscreen": true})", kept},
      {R"({"size_history": null})", kept},
      {R"({"size_history": []})", std::nullopt},
      {R"({"size_history": [{"w": 640, "h": 480, "seconds": 1, "last": "2026-04-01"}]})",
       std::vector<SizeUse>{{640, 480, 1, "2026-04-01"}}},
  };
  for (const auto& c : cases) {
    // Each case needs the file afresh, because the save of the case before has changed it.
    store(kWithAlpha);
    setCurrentPC("alpha");
    ASSERT_TRUE(savePageSettings(fromPage(c.page)).ok()) << c.page;
    EXPECT_EQ(rawDesktopSettings().per_pc->at("alpha").size_history, c.want) << c.page;
    // After clearing, a loaded history may be absent or empty; both are folded into an empty list
    // because the difference does not matter here.
    auto loaded = loadDesktopSettings().size_history.value_or(std::vector<SizeUse>{});
    EXPECT_EQ(loaded, c.want.value_or(std::vector<SizeUse>{})) << c.page;
  }
}

// ---- Size percentage ----

TEST(SizePercent, WholeNumbersFrom50To500ElseHundred) {
  const std::pair<const char*, int> cases[] = {
      {"49", 100}, {"501", 100}, {"50", 50}, {"500", 500}, {"150", 150}, {"+150", 150}, {"auto", 100},
      {"", 100},   {"-100", 100}, {"150%", 100}, {" 150", 100}, {"1.5e2", 100}, {"99999999999999999999", 100},
  };
  for (const auto& [text, want] : cases) {
    DesktopSettings s;
    s.text_size = text;
    EXPECT_EQ(s.sizePercent(), want) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tvx::app
