// What any page can send as desktop settings: every value is checked before it is saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/context.h"
#include "app/current_pc.h"
#include "app/desktop_settings.h"
#include "app/page_settings.h"
#include "core/files.h"
#include "core/json.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "texts/texts.h"

namespace tvx::app {
namespace {

// Text that does not parse is reported as a test failure, but the settings are still returned,
// since a function with a result cannot use ASSERT. The test on doc comes first because only a
// parsed document may be dereferenced.
DesktopSettings fromPage(const std::string& text) {
  DesktopSettings s;
  auto doc = json::parse(text);
  EXPECT_TRUE(doc && fromJson(*doc, s)) << text;
  return s;
}

class PageSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no current PC, a saved value goes to the common settings; with one set, text_size would
    // land under that PC's name in per_pc.
    setCurrentPC("");
    std::filesystem::create_directories(home_.path + "/Documents");
    std::filesystem::create_directories(home_.path + "/.ssh");
    std::filesystem::create_directories(home_.path + "/Projects/2026");
    // This link leads out of the home folder and must be refused, while Docs below points to a
    // folder inside it and must be accepted. Both are needed to show that the target decides, not
    // the mere fact of being a link.
    ASSERT_EQ(::symlink("/", (home_.path + "/Desktop").c_str()), 0);
    ASSERT_EQ(::symlink("Documents", (home_.path + "/Docs").c_str()), 0);
  }
  // The languages of a context of this test's own.
  InstalledContext context_{std::make_shared<AppContext>()};

  // Must be declared before homeEnv_, whose initialiser reads its path; members are built in the
  // order of declaration.
  testing::TempDir home_{"tvx-page-home"};
  testing::ScopedEnv homeEnv_{"HOME", home_.path};
  testing::DataHome support_{"tvx-page-support"};
};

TEST_F(PageSettings, HostileValuesAreRefusedAndTheFileStaysAsItWas) {
  const std::string stored = R"({"language": "it", "folders": ["Documents"], "last_user": "anna"})";
  const std::string file = supportDir() + "/desktop.json";
  // Each why is the error's text after the "desktop settings: " prefix. Hostile text is quoted
  // only in part: a language of 1 << 20 letters comes back cut to its first few, so a page cannot
  // blow up the message.
  struct Case {
    std::string page;
    std::string why;
  } cases[] = {
      {R"({"folders": [".."]})", "the folder \"..\" cannot be shared"},
      {R"({"folders": ["Documents/../.."]})", "the folder \"Documents/../..\" cannot be shared"},
      {R"({"folders": [".ssh"]})", "the folder \".ssh\" cannot be shared"},
      {R"({"folders": ["Projects/.git"]})", "the folder \"Projects/.git\" cannot be shared"},
      {R"({"folders": ["/"]})", "the folder \"/\" cannot be shared"},
      {R"({"folders": ["/etc"]})", "the folder \"/etc\" cannot be shared"},
      {R"({"folders": [""]})", "the folder \"\" cannot be shared"},
      {R"({"folders": ["."]})", "the folder \".\" cannot be shared"},
      {R"({"folders": ["Desktop"]})", "the folder \"Desktop\" cannot be shared"},  // a link to /
      {R"({"folders": ["Desktop/etc"]})", "the folder \"Desktop/etc\" cannot be shared"},
      {R"({"folders": ["a,b"]})", "the folder \"a,b\" cannot be shared"},
      {R"({"folders": ["Doc\numents"]})", "the folder \"Doc\\numents\" cannot be shared"},
      {R"({"folders": ["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16","17"]})",
       "too many folders"},
      {R"({"language": "xx"})", "\"xx\" is not one of the app's languages"},
      {R"({"language": ")" + std::string(1 << 20, 'a') + R"("})", "\"aaaaaaaaaaaaaaaa\" is not one of the app's languages"},
      {R"({"text_size": "5000"})", "the text size \"5000\" is not between 50 and 500"},
      {R"({"text_size": "49"})", "the text size \"49\" is not between 50 and 500"},
      {R"({"text_size": "100x"})", "the text size \"100x\" is not between 50 and 500"},
      {R"({"last_user": ")" + std::string(300, 'u') + R"("})",
       "the Windows user name is too long or holds control characters"},
      {R"({"window": {"X": 0, "Y": 0, "W": 9000000000, "H": 600}})", "the window lies outside any screen"},
      {R"({"size_history": [{"w": 800, "h": 600, "seconds": -5, "last": "2026-01-01"}]})",
       "a size history entry is out of range"},
      {R"({"size_history": [{"w": 800, "h": 600, "seconds": 5, "last": "<script>"}]})",
       "a size history entry is out of range"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(files::makeDirs(supportDir()).ok());
    // Written again for each case, so every one starts from the same content and a case that fails
    // cannot spoil the next.
    ASSERT_TRUE(files::write(file, stored).ok());
    Status st = savePageSettings(fromPage(c.page));
    // The page text is cut to 200 characters because one of the cases is over a megabyte long.
    ASSERT_FALSE(st.ok()) << c.page.substr(0, 200);
    EXPECT_EQ(st.error().text(), "desktop settings: " + c.why);
    EXPECT_EQ(testing::readOr(file), stored) << "nothing is written";
    EXPECT_EQ(app()->languages.chosen(), "") << "nor is the language switched";
  }
}

TEST_F(PageSettings, WhatThePanelSendsIsSaved) {
  // X is -1200, as for a window on a screen to the left of the main one; the range check that
  // refuses a width of 9000000000 must let it through.
  const std::string page = R"({"fullscreen": true, "all_monitors": false, "text_size": "150", "sharp": false,
      "slow_line": true, "folders": ["Desktop2", "Downloads", "Documents", "Docs", "Projects/2026"],
      "last_user": "anna", "window": {"X": -1200, "Y": 40, "W": 1024, "H": 768}, "language": "auto"})";
  ASSERT_TRUE(savePageSettings(fromPage(page)).ok());
  DesktopSettings s = rawDesktopSettings();
  // Desktop2 and Downloads are not created in SetUp. Docs is kept under its own name, not replaced
  // by the Documents it links to.
  EXPECT_EQ(s.folders, (std::vector<std::string>{"Desktop2", "Downloads", "Documents", "Docs", "Projects/2026"}))
      << "folders that do not exist yet may be chosen";
  EXPECT_EQ(s.text_size, "150");
  EXPECT_EQ(s.window, (Placement{-1200, 40, 1024, 768}));
  for (const char* lang : {"", "auto", "ja"}) {
    EXPECT_TRUE(savePageSettings(fromPage(std::string(R"({"language": ")") + lang + "\"}")).ok()) << lang;
  }
}

TEST_F(PageSettings, ThePageCannotWriteOtherPcsValues) {
  // The value for beta is stored with saveDesktopSettings, the app's own way in, because
  // savePageSettings ignores the per_pc a page sends.
  ASSERT_TRUE(saveDesktopSettings(fromPage(R"({"per_pc": {"beta": {"text_size": "200"}}})")).ok());
  setCurrentPC("alpha");
  // With alpha current, the page's text_size of 150 is filed under alpha, while its per_pc entry
  // for beta is dropped.
  ASSERT_TRUE(savePageSettings(fromPage(R"({"text_size": "150", "per_pc": {"beta": {"text_size": "500"}}})")).ok());
  setCurrentPC("");
  // The same attempt with no current PC, where values go to the common settings: per_pc must be
  // ignored here too.
  ASSERT_TRUE(savePageSettings(fromPage(R"({"per_pc": {"beta": {"text_size": "500"}}})")).ok());
  auto pcs = rawDesktopSettings().per_pc;
  ASSERT_TRUE(pcs);
  EXPECT_EQ(pcs->at("beta").text_size, "200");
  EXPECT_EQ(pcs->at("alpha").text_size, "150");
}

// One bad byte used to cost the whole file at the next save, by whoever.
TEST_F(PageSettings, ADamagedFileLosesNothing) {
  const std::string file = supportDir() + "/desktop.json";
  ASSERT_TRUE(files::makeDirs(supportDir()).ok());
  // \xe9 alone is not valid UTF-8. The reader puts U+FFFD in its place, the bytes EF BF BD, so
  // only that one character is lost and the rest of the file still parses.
  ASSERT_TRUE(files::write(file, "{\"language\": \"it\", \"fullscreen\": true, \"last_user\": \"Jos\xe9\","
                                 " \"per_pc\": {\"alpha\": {\"text_size\": \"200\"}}}").ok());
  DesktopSettings s = rawDesktopSettings();
  EXPECT_EQ(s.language, "it");
  EXPECT_TRUE(s.fullscreen);
  EXPECT_EQ(s.last_user, "Jos\xef\xbf\xbd");
  s.last_pc = "beta";
  // Saving what was read from the damaged file must write back the language and the per_pc values,
  // not just the field changed here.
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  s = rawDesktopSettings();
  EXPECT_EQ(s.language, "it");
  ASSERT_TRUE(s.per_pc);
  EXPECT_EQ(s.per_pc->at("alpha").text_size, "200");

  // Ends in the middle of a key, so unlike the single bad byte it cannot be parsed at all.
  const std::string cut = R"({"language": "it", "fullscreen": true, "per_pc": {"alpha": {"text_)";
  ASSERT_TRUE(files::write(file, cut).ok());
  // Reading gives no error even now; the damage comes to light at the save, which refuses to
  // replace a file it could not read.
  DesktopSettings d = rawDesktopSettings();
  d.last_pc = "beta";
  Status st = saveDesktopSettings(d);
  ASSERT_FALSE(st.ok()) << "the app's own bookkeeping does not overwrite it";
  EXPECT_EQ(st.error().text(), "desktop settings: " + file + " cannot be read; left as it is");
  EXPECT_EQ(testing::readOr(file), cut);
  // The two ways of saving differ here: saveDesktopSettings leaves an unreadable file alone, while
  // savePageSettings keeps its content under .unreadable and writes a new one.
  ASSERT_TRUE(savePageSettings(fromPage(R"({"language": "fr"})")).ok()) << "the user's own change goes in";
  EXPECT_EQ(rawDesktopSettings().language, "fr");
  EXPECT_EQ(testing::readOr(file + ".unreadable"), cut) << "and the old file is kept";
}

}  // namespace
}  // namespace tvx::app
