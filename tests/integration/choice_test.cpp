// The PC choice under the user's hands, in the real window against the demo office: the page
// keeps its place through refreshes and clicks, a choice shows at once where the app goes, and
// only one choice runs at a time.
#include <gtest/gtest.h>

#include <thread>

#include "core/files.h"
#include "integration/support_flow.h"

using namespace std::chrono_literals;

namespace tvx::itest {
namespace {

using json::Json;

constexpr const char* kEnter = "\xee\x80\x87";  // WebDriver's Enter key, U+E007

// Six PCs: more than the 464x600 window shows at once.
Json sixPCs() {
  Json pcs = Json::array();
  for (int i = 1; i <= 6; i++) {
    Json extra = Json::object();
    if (i % 2 == 0) extra["presence"] = {{"state", "console"}, {"user", "User " + std::to_string(i)}};
    pcs.push_back(onlinePC("pc-" + std::to_string(i), "127.0.0.1" + std::to_string(i), extra));
  }
  return pcs;
}

class Choice : public OfficeFlow {
 protected:
  std::string currentPC() {
    auto pc = app_->settle("tavrixCurrentPC()");
    return pc.ok() ? pc->value("value", "") : std::string();
  }
  // The PC of the button under a point of the viewport, or "".
  std::string pcAt(int x, int y) {
    Json pc = run("const e = document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) +
                  "); const b = e && e.closest('button.pc'); return b ? b.getAttribute('data-pc') : ''");
    return pc.is_string() ? pc.get<std::string>() : std::string();
  }
  // The middle of a PC's button, in viewport pixels.
  std::pair<int, int> middleOf(const std::string& pc) {
    Json r = run("const r = document.querySelector('button.pc[data-pc=\"" + pc +
                 "\"]').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), "
                 "Math.round(r.top + r.height / 2)]");
    return {r[0].get<int>(), r[1].get<int>()};
  }
  void showChoicePage() {
    startOffice(officeWith(sixPCs()));
    startApp();
    signInThroughPage();
    waitFor("return document.querySelectorAll('button.pc').length === 6", 45s);
  }
};

TEST_F(Choice, TwoClicksAtOneSpotOfAScrolledListChooseThatPc) {
  showChoicePage();
  ASSERT_EQ(run("return document.documentElement.scrollHeight > window.innerHeight"), true) << "list fits the window";
  run("window.scrollTo(0, document.documentElement.scrollHeight); return 1");
  const int scrolled = run("return Math.round(window.scrollY)").get<int>();
  ASSERT_GT(scrolled, 0);
  auto [x, y] = middleOf("pc-5");
  ASSERT_TRUE(app_->clickAt(x, y).ok());
  waitFor("const s = document.querySelector('button.pc.sel'); return !!s && s.getAttribute('data-pc') === 'pc-5'");
  EXPECT_EQ(run("return Math.round(window.scrollY)"), scrolled) << "the selection moved the page";
  EXPECT_EQ(pcAt(x, y), "pc-5") << "another PC is under the pointer now";
  ASSERT_TRUE(app_->clickAt(x, y).ok());
  for (int i = 0; i < 100 && currentPC() != "PC-5"; i++) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(currentPC(), "PC-5");
}

TEST_F(Choice, RefreshesKeepTheScrollAndTheFocusAndTheKeyboardChooses) {
  showChoicePage();
  run("window.scrollTo(0, document.documentElement.scrollHeight); "
      "document.querySelector('button.pc[data-pc=\"pc-3\"]').focus({preventScroll: true}); window.tvxKept = 1; return "
      "1");
  const int scrolled = run("return Math.round(window.scrollY)").get<int>();
  // Rounds with nothing new touch nothing (FlowTest.AChoiceRoundWithNothingNewDrawsNothing...);
  // a round with news shows them where the user is, in the same page.
  ASSERT_TRUE(
      office_->admin("/_sim/pc", Json{{"name", "pc-1"}, {"presence", {{"state", "console"}, {"user", "Nora"}}}}).ok());
  waitFor("return document.body.innerText.indexOf('Nora') >= 0", 30s);
  EXPECT_EQ(run("return [window.tvxKept === 1, Math.round(window.scrollY), "
                "document.activeElement.getAttribute('data-pc')]"),
            Json::array({true, scrolled, "pc-3"}));
  ASSERT_TRUE(app_->pressKey(kEnter).ok());
  waitFor("const s = document.querySelector('button.pc.sel'); return !!s && s.getAttribute('data-pc') === 'pc-3'");
  EXPECT_EQ(run("return document.activeElement.getAttribute('data-pc')"), "pc-3");
  ASSERT_TRUE(app_->pressKey(kEnter).ok());
  for (int i = 0; i < 100 && currentPC() != "PC-3"; i++) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(currentPC(), "PC-3");
}

TEST_F(Choice, AChoiceShowsAtOnceWhereTheAppGoesAndNeverComesBack) {
  startOffice(officeWith(
      Json::array({onlinePC("alpha-pc", "127.0.0.2", Json{{"page_status", 503}}), onlinePC("beta-pc", "127.0.0.3")})));
  startApp();
  signInThroughPage();
  waitFor("return document.querySelectorAll('button.pc').length === 2", 45s);
  run("document.querySelector('button.pc[data-pc=\"alpha-pc\"]').click(); return 1");
  waitFor("return !!document.querySelector('button.pc.sel')");
  // Choosing: at once every button is off and the page says where the app goes.
  Json after = run(R"(document.querySelector('button.pc.sel').click();
    return [[...document.querySelectorAll('button')].every(b => b.disabled),
            document.querySelector('.q').innerText === TVX_T.connecting_to.replace('%s', 'ALPHA-PC')])");
  EXPECT_EQ(after, Json::array({true, true}));
  waitFor(
      "return !document.querySelector('button.pc') && "
      "document.body.innerText.indexOf(TVX_T.connecting_to.replace('%s', 'ALPHA-PC')) >= 0",
      10s);
  EXPECT_EQ(currentPC(), "ALPHA-PC");
  // What a page left over from the ended choice could still ask for brings nothing back.
  run("tavrixSelectPC('beta-pc'); tavrixChoosePC('beta-pc'); return 1");
  run("tavrixSetLanguage('de'); return 1");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(run("return document.querySelectorAll('button.pc').length"), 0) << "the ended choice came back";
  ASSERT_TRUE(office_->admin("/_sim/pc", Json{{"name", "alpha-pc"}, {"page_status", 200}}).ok());
  waitForPcPage("alpha-pc");
  run("tavrixSetLanguage('fr'); return 1");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(run("return document.title"), "ALPHA-PC") << "a language change drew an old page over the PC's";
  EXPECT_EQ(currentPC(), "ALPHA-PC");
}

TEST_F(Choice, OtherComputerPressedTwiceRunsOneChoice) {
  startOffice(officeWith(Json::array({onlinePC("alpha-pc", "127.0.0.2"), onlinePC("beta-pc", "127.0.0.3")})));
  startApp([](const std::string& support) {
    ASSERT_TRUE(files::write(support + "/desktop.json", json::dump(Json{{"last_pc", "alpha-pc"}})).ok());
  });
  signInThroughPage();
  waitForPcPage("alpha-pc");
  run("tavrixChoosePage(); tavrixChoosePage(); return 1");
  waitFor("return document.querySelectorAll('button.pc').length === 2", 45s);
  // Lets the demo office drop the engine's kept-alive connection to the first PC's page.
  std::this_thread::sleep_for(3s);
  run("tavrixChoosePC('beta-pc'); return 1");
  waitForPcPage("beta-pc");
  // That no second choice runs on is shown on short rounds by
  // FlowTest.TheOtherComputerButtonPressedTwiceRunsOneChoice; here, the real window's path.
  EXPECT_EQ(currentPC(), "BETA-PC");
}

TEST_F(Choice, InArabicThePcButtonsReadFromTheRight) {
  startOffice(officeWith(Json::array({onlinePC("alpha-pc", "127.0.0.2"), onlinePC("beta-pc", "127.0.0.3")})));
  startApp([](const std::string& support) {
    ASSERT_TRUE(files::write(support + "/desktop.json", json::dump(Json{{"language", "ar"}})).ok());
  });
  signInThroughPage();
  waitFor("return document.querySelectorAll('button.pc').length === 2", 45s);
  // Both lines of a button start at its right-hand side, however long each is.
  Json edges = run(R"(const right = e => { const r = document.createRange(); r.selectNodeContents(e);
      return r.getBoundingClientRect().right; };
    return [...document.querySelectorAll('button.pc')].map(b =>
      Math.round(Math.abs(right(b.querySelector('.name')) - right(b.querySelector('.st')))));)");
  EXPECT_EQ(edges, Json::array({0, 0}));
  EXPECT_EQ(
      run("return [document.documentElement.dir, getComputedStyle(document.querySelector('button.pc')).direction]"),
      Json::array({"rtl", "rtl"}));
}

}  // namespace
}  // namespace tvx::itest
