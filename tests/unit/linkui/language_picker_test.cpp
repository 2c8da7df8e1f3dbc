/*
 * Checks the language select box in two ways: its markup is read as text, and its script is run
 * over the small document from fake_dom.h. The markup tests cover which option is selected, the
 * order of the options and the escaping of labels. The script test fires a change event and
 * compares the recorded calls.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "fake_dom.h"
#include "linkui/language_picker.h"
#include "markup.h"
#include "script_env.h"

namespace tvx::linkui {
using namespace testing;

namespace {

// Returns all selected options instead of the first, so a page that marks two of them fails the
// comparison with a one-element list.
std::vector<std::string> selectedValues(const std::string& html) {
  std::vector<std::string> out;
  for (const auto& tag : startTags(html, "option")) {
    bool selected = false;
    attribute(tag, "selected", &selected);
    if (selected) out.push_back(attribute(tag, "value"));
  }
  return out;
}

}  // namespace

// Codes are compared exactly: an unknown "xx" and a capitalised "JA" both fall back to the
// automatic entry.
TEST(LanguagePicker, SelectsTheChosenLanguageElseAutomatic) {
  struct Case {
    const char* chosen;
    const char* want;
  } cases[] = {{"", "auto"}, {"auto", "auto"}, {"ja", "ja"}, {"ar", "ar"}, {"xx", "auto"}, {"JA", "auto"}};
  for (const auto& c : cases) {
    EXPECT_EQ(selectedValues(LanguagePicker(texts::table("en"), c.chosen)), std::vector<std::string>{c.want})
        << c.chosen;
  }
}

TEST(LanguagePicker, AutomaticFirstThenTheSeventeenInTableOrder) {
  texts::Texts t = texts::table("en");
  std::string html = LanguagePicker(t, "");
  auto options = startTags(html, "option");
  // Eighteen is the automatic entry plus seventeen languages. The loop below reads options[i + 1],
  // so a wrong count has to stop the test here.
  ASSERT_EQ(options.size(), 18u);
  EXPECT_EQ(attribute(options[0], "value"), "auto");
  for (std::size_t i = 0; i < texts::languages().size(); i++) {
    EXPECT_EQ(attribute(options[i + 1], "value"), texts::languages()[i].code);
  }
  EXPECT_NE(html.find(">Automatic (this computer)</option>"), std::string::npos);
  EXPECT_NE(html.find("<option value=\"ja\">日本語</option>"), std::string::npos);
  std::string select = tagWithId(html, "tvx-lang");
  EXPECT_EQ(attribute(select, "aria-label"), "Language");
  EXPECT_NE(select.find("position:fixed;top:10px;right:14px;z-index:5"), std::string::npos);
}

TEST(LanguagePicker, LabelsAreEscaped) {
  texts::Texts t = {{"language", "a\"b"}, {"lang_auto", "<auto & co>"}};
  std::string html = LanguagePicker(t, "");
  // attribute() returns the value still escaped, which is why the quote is expected as "&#34;".
  EXPECT_EQ(attribute(tagWithId(html, "tvx-lang"), "aria-label"), "a&#34;b");
  EXPECT_NE(html.find(">&lt;auto &amp; co&gt;</option>"), std::string::npos);
}

// The choice goes to one receiver, not to both: a host object with setLanguage wins and the bound
// function is then not called. With neither present the change must pass without an exception.
TEST(LanguagePicker, ChangeGoesToTheHostThenTheBoundFunction) {
  struct Case {
    const char* setup;
    const char* wantCalls;
  } cases[] = {
      {"window.tavrixSetLanguage = stub('tavrixSetLanguage');", R"([["tavrixSetLanguage","ja"]])"},
      {"window.tavrixSetLanguage = stub('tavrixSetLanguage');"
       "window.TavrixApp = { setLanguage: stub('TavrixApp.setLanguage') };",
       R"([["TavrixApp.setLanguage","ja"]])"},
      // A host object without setLanguage leaves the choice to the bound function.
      {"window.tavrixSetLanguage = stub('tavrixSetLanguage'); window.TavrixApp = {};", R"([["tavrixSetLanguage","ja"]])"},
      {"", "[]"},
  };
  std::string html = LanguagePicker(texts::table("en"), "");
  auto code = scripts(html);
  ASSERT_EQ(code.size(), 1u);
  for (const auto& c : cases) {
    // The order matters: the fake document defines stub() and els, the setup uses stub(), and the
    // page's script must have added its listener before the event is fired. A new engine for each
    // case keeps the functions of the previous one out.
    ScriptEnv js;
    ASSERT_EQ(js.run(fakeDom), "");
    ASSERT_EQ(js.run(c.setup), "");
    ASSERT_EQ(js.run(code[0]), "");
    ASSERT_EQ(js.run("els['tvx-lang'].value = 'ja'; els['tvx-lang'].fire('change');"), "") << c.setup;
    EXPECT_EQ(js.value("calls"), nlohmann::json::parse(c.wantCalls)) << c.setup;
  }
}

}  // namespace tvx::linkui
