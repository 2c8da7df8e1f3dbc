// Every language's screens show real glyphs: each character is drawn with the page's own fonts
// in the real window and compared with the drawing of a character that no font has.
#include <gtest/gtest.h>

#include "integration/support_flow.h"

using namespace std::chrono_literals;

namespace tvx::itest {
namespace {

using json::Json;

// The characters of the page's text (the picker's names included) and of `extra`, each drawn
// with the font of the element it stands in; answers those drawn as the missing-glyph box.
constexpr const char* kMissingGlyphs = R"(
  const extra = arguments[0] || '';
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 64;
  const g = canvas.getContext('2d', {willReadFrequently: true});
  const picture = (ch, family) => {
    g.clearRect(0, 0, 64, 64);
    g.font = '40px ' + family;
    g.fillStyle = '#000';
    g.fillText(ch, 4, 48);
    return g.getImageData(0, 0, 64, 64).data.join(',');
  };
  const seen = new Map();
  const add = (text, el) => {
    const family = getComputedStyle(el).fontFamily;
    for (const ch of text) if (ch.trim() && !seen.has(ch + '|' + family)) seen.set(ch + '|' + family, [ch, family]);
  };
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n; (n = walk.nextNode());) {
    const p = n.parentElement;
    if (p && p.nodeName !== 'SCRIPT' && p.nodeName !== 'STYLE') add(n.nodeValue, p.nodeName === 'OPTION' ? p.parentElement : p);
  }
  add(extra, document.body);
  const boxes = new Map();
  const missing = [];
  for (const [ch, family] of seen.values()) {
    if (!boxes.has(family)) boxes.set(family, picture('\u0378', family));
    if (picture(ch, family) === boxes.get(family)) missing.push(ch);
  }
  return {lang: document.documentElement.lang, checked: seen.size, missing: missing.join('')};
)";

class Fonts : public OfficeFlow {
 protected:
  Json missingGlyphs(const std::string& extra = "") {
    auto r = app_->executeScript(kMissingGlyphs, Json::array({extra}));
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : Json();
  }
};

TEST_F(Fonts, EveryLanguagesSignInPageAndTextsShowRealGlyphs) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")})));
  startApp();
  waitFor("return !!document.getElementById('m') && !!window.TVX_LANGS");
  Json langs = run("return TVX_LANGS.map(l => l[0])");
  ASSERT_EQ(langs.size(), 17u);
  for (const auto& l : langs) {
    const std::string code = l.get<std::string>();
    run("tavrixSetLanguage(" + json::dump(l) + "); return 1");
    waitFor("return document.documentElement.lang === " + json::dump(l) + " && !!document.getElementById('m')");
    // The page's texts and every other text of the language, as the other screens show them.
    Json texts = run("return Object.values(TVX_TT[" + json::dump(l) + "]).join(' ')");
    Json r = missingGlyphs(texts.is_string() ? texts.get<std::string>() : std::string());
    EXPECT_EQ(r["lang"], code);
    EXPECT_GT(r.value("checked", 0), 20) << code;
    EXPECT_EQ(r["missing"], "") << "drawn as boxes in " << code;
    // Chinese, Japanese and Korean each get the glyph shapes of their own script.
    const std::string region = code == "ja" ? "JP" : code == "ko" ? "KR" : "SC";
    EXPECT_EQ(
        run("return getComputedStyle(document.body).fontFamily.indexOf('Noto Sans Mono CJK " + region + "') >= 0"),
        true)
        << code;
  }
}

TEST_F(Fonts, TheDemoPcPageShowsItsDesktopSign) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")})));
  startApp();
  signInThroughPage();
  waitForPcPage("studio-pc");
  ASSERT_EQ(run("return document.getElementById('desktop').innerText.indexOf('\\u{1F5A5}') >= 0"), true);
  EXPECT_EQ(missingGlyphs()["missing"], "");
}

}  // namespace
}  // namespace tvx::itest
