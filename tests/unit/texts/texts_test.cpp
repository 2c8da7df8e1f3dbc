/*
 * Checks the table of translated texts and how an app settles on the language it shows.
 * LanguageState holds a chosen code and a page language; Lang() takes the first usable one of the
 * choice, the page, the system and English, and All(), text() and Script() deliver the texts of
 * that language. Script() is taken apart again and parsed as JSON. A remembered page language is
 * stored and, when it changes, a fresh script goes to the installer.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/json.h"
#include "texts/language_state.h"
#include "texts/texts.h"
#include "support/temp_dir.h"

namespace tvx::texts {
namespace {

// Keeps the order, so a translation that swaps %s and %d is caught as well as one that loses
// either. "%d of %s" gives {"%d", "%s"}.
std::vector<std::string> placeholders(const std::string& s) {
  std::vector<std::string> out;
  static const std::regex re("%[sd%]");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) out.push_back(it->str());
  return out;
}

// Goes through the ordinary setters, so a test can name the choice and the page language in one
// line.
struct Langs : LanguageState {
  Langs(std::string chosenCode, std::string page) {
    setChosen(std::move(chosenCode));
    setPageLang(std::move(page));
  }
};

}  // namespace

TEST(TextTable, SeventeenLanguagesEachWithEveryKeyAndTheSamePlaceholders) {
  // Both counts are fixed on purpose of the check: a new language or text has to change them here
  // too.
  ASSERT_EQ(languages().size(), 17u);
  ASSERT_EQ(keys().size(), 86u);
  EXPECT_EQ(languages().front().code, "en");
  EXPECT_EQ(languages().back().code, "no");
  Texts en = table("en");
  for (const auto& l : languages()) {
    Texts t = table(l.code);
    // An equal count together with every key being found below means that there are no extra keys
    // either.
    EXPECT_EQ(t.size(), keys().size()) << l.code;
    for (const auto& k : keys()) {
      ASSERT_TRUE(t.count(k)) << l.code << " lacks " << k;
      EXPECT_FALSE(t[k].empty()) << l.code << " " << k;
      EXPECT_EQ(placeholders(t[k]), placeholders(en[k])) << l.code << " " << k;
      EXPECT_EQ(t[k].find('<'), std::string::npos) << "no markup in " << l.code << " " << k;
    }
  }
  EXPECT_EQ(en["connecting"], "Connecting to your office...");
  EXPECT_NE(table("it")["connecting"], en["connecting"]) << "Italian is translated";
}

TEST(Lang, ChosenThenPageThenSystemThenEnglish) {
  {
    Langs g("it", "fr");
    EXPECT_EQ(g.Lang(), "it");
    EXPECT_EQ(g.All()["dir"], "ltr");
  }
  {
    // "auto" stands for no choice, so the page language is asked next.
    Langs g("auto", "fr");
    EXPECT_EQ(g.Lang(), "fr");
  }
  {
    Langs g("", "xx");
    // The page language is not one of ours: the system's (or English) decides.
    std::string sys = systemLang();
    // The language of the machine running the test is unknown, so the expected value is worked out
    // by the same fallback.
    EXPECT_EQ(g.Lang(), isLanguage(sys) ? sys : "en");
  }
  {
    Langs g("ar", "");
    Texts t = g.All();
    EXPECT_EQ(t["lang"], "ar");
    EXPECT_EQ(t["dir"], "rtl");
    EXPECT_EQ(t.size(), keys().size() + 2) << "every text, the language and its direction";
    EXPECT_EQ(g.text("connecting"), table("ar")["connecting"]);
  }
}

TEST(LanguageState, EachAppHasItsOwnLanguages) {
  Langs one("ja", "");
  LanguageState other;
  other.setPageLang("de");
  EXPECT_EQ(one.Lang(), "ja");
  EXPECT_EQ(other.Lang(), "de");
  EXPECT_EQ(other.chosen(), "") << "the choice of one does not reach the other";
}

TEST(SystemLang, FirstPreferredEntryOfTheEnvironment) {
  // LANGUAGE is a list whose first entry counts: "pt_BR:it" is cut at the underscore to "pt",
  // although LANG says English. C and POSIX name no language and are passed over, so "C", "POSIX",
  // "fr_FR" gives "fr".
  struct Case {
    std::vector<std::string> values;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    std::string want;
  } cases[] = {
      {{"pt_BR:it", "", "", "en_US.UTF-8"}, "pt"},
      {{"", "", "", "DE_de.UTF-8"}, "de"},
      {{"nb_NO:it", "", "", ""}, "nb"},  // not one of ours: Lang then gives English
      {{"", "C", "POSIX", "fr_FR"}, "fr"},
      {{"", "C.UTF-8", "", ""}, ""},
      {{"", "", "", ""}, ""},
      {{"", "", "ja_JP", "en_US"}, "ja"},
  };
  for (const auto& c : cases) EXPECT_EQ(systemLangFrom(c.values), c.want) << c.values[0] << c.values[3];
}

TEST(Script, SetsTheFourGlobals) {
  Langs g("", "de");
  std::string s = g.Script();
  // The script is four assignments in this order, so each value is the text between the end of one
  // marker and the start of the next.
  const std::string tt = "window.TVX_TT = ", t = "; window.TVX_T = ", ch = "; window.TVX_CHOSEN = ",
                    langs = "; window.TVX_LANGS = ";
  ASSERT_EQ(s.rfind(tt, 0), 0u);
  auto a = s.find(t), b = s.find(ch), c = s.find(langs);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  ASSERT_EQ(s.back(), ';');
  auto ttJson = json::parse(s.substr(tt.size(), a - tt.size()));
  auto tJson = json::parse(s.substr(a + t.size(), b - a - t.size()));
  auto chJson = json::parse(s.substr(b + ch.size(), c - b - ch.size()));
  // The last value has no marker after it; the 1 taken off leaves out the closing ';'.
  auto lJson = json::parse(s.substr(c + langs.size(), s.size() - 1 - c - langs.size()));
  ASSERT_TRUE(ttJson && tJson && chJson && lJson);
  EXPECT_EQ(ttJson->size(), 17u);
  for (const auto& [code, texts] : ttJson->items()) EXPECT_EQ(texts.size(), keys().size()) << code;
  EXPECT_EQ(tJson->size(), keys().size() + 2);
  EXPECT_EQ((*tJson)["lang"], "de");
  EXPECT_EQ(*chJson, "auto");
  ASSERT_EQ(lJson->size(), 17u);
  // Each entry pairs a code with the language's own name, and its place in the list is fixed as
  // well.
  EXPECT_EQ((*lJson)[3], json::Json::array({"ar", "العربية"}));
  EXPECT_EQ(json::dump(*ttJson), s.substr(tt.size(), a - tt.size())) << "compact JSON";
}

TEST(RememberPageLang, StoresTwoLetterCodesOnce) {
  testing::DataHome home("tvx-texts");
  LanguageState g;
  int installs = 0;
  std::string installed;
  g.setScriptInstaller([&](const std::string& script) {
    installs++;
    installed = script;
  });
  // Blanks are trimmed and letters lowered before the length is checked, so this counts as "de".
  g.rememberPageLang("  DE ");
  EXPECT_EQ(g.pageLang(), "de");
  EXPECT_EQ(loadPageLang(), "de");
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(installed, g.Script()) << "the script installed is the one of the new page language";
  g.rememberPageLang("de");
  g.rememberPageLang("deu");
  g.rememberPageLang("");
  EXPECT_EQ(installs, 1) << "same, too long or empty codes change nothing";
  EXPECT_EQ(g.pageLang(), "de");
  // One such letter takes two bytes in UTF-8, so a count of bytes would accept it as a two-letter
  // code.
  g.rememberPageLang("\u00e9");
  g.rememberPageLang("\u00e9\u00e9\u00e9");
  EXPECT_EQ(installs, 1) << "letters are counted, not bytes";
  EXPECT_EQ(g.pageLang(), "de");
  // Nobody asks here whether there are texts for the code; Lang() passes over such a language
  // later.
  g.rememberPageLang("xx");
  EXPECT_EQ(loadPageLang(), "xx") << "any two-letter code is kept";
  g.setScriptInstaller(nullptr);
  g.rememberPageLang("fr");
  EXPECT_EQ(installs, 2) << "without a window the language is kept, and nothing installed";
  EXPECT_EQ(g.pageLang(), "fr");
}

}  // namespace tvx::texts
