// The sign-in page and the PC choice page in the real window, against the demo office.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <thread>

#include "core/files.h"
#include "integration/support_flow.h"
#include "linkauth/account.h"

using namespace std::chrono_literals;

namespace tvx::itest {
namespace {

using json::Json;

// These tests start a demo office from JSON, then the app, then drive the page with small scripts
// and compare what they return. The office has to run before the app: SignInPage sees to that in
// SetUp, while the PC choice tests do it themselves because each needs its own list of PCs. Pages
// are drawn some time after a step, so a waitFor comes before the first look at an element. The
// hook returned here runs before the app starts and leaves an account with an email and a device
// but no session, which makes the app open on its sign-in page.
std::function<void(const std::string&)> withSignedOutAccount(const std::string& email) {
  return [email](const std::string& support) {
    linkauth::Account a;
    a.email = email;
    a.device = "device-kept";
    ASSERT_TRUE(linkauth::save(support + "/account", a).ok());
  };
}

// SetUp calls behaviour() when the object is fully built, so an override in a derived fixture
// takes effect. A call from the constructor would get the base version.
class SignInPage : public OfficeFlow {
 protected:
  void SetUp() override { startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")}), behaviour())); }
  virtual Json behaviour() { return Json::object(); }
  // Asks the office itself how many sign-ins it counted for the test user. A failed request, an
  // absent user or an absent count gives -1, which cannot be mistaken for a true count of 0.
  int signIns() {
    auto users = office_->adminGet("/_sim/users");
    EXPECT_TRUE(users.ok()) << (users.ok() ? "" : users.error().text());
    if (!users.ok()) return -1;
    for (const auto& u : (*users)["users"]) {
      if (u.value("email", "") == "anna@studio.test") return u.value("logins", -1);
    }
    return -1;
  }
};

// The delay keeps the sign-in unanswered while the test looks at the waiting label. The 4 s pause
// in that test is chosen to be longer than these 3000 ms, so change the two together.
class SlowSignInPage : public SignInPage {
 protected:
  Json behaviour() override { return Json{{"slow_ms", 3000}}; }
};

// With the email already filled in, the focus belongs in the password field; without an account it
// starts in the email field, as the next test checks.
TEST_F(SignInPage, AKnownEmailIsFilledInAndThePasswordFocused) {
  startApp(withSignedOutAccount("anna@studio.test"));
  waitFor("return !!document.getElementById('m')");
  EXPECT_EQ(run("return document.getElementById('m').value"), "anna@studio.test");
  EXPECT_EQ(run("return document.activeElement.id"), "p");
  EXPECT_EQ(run("return document.getElementById('e').innerText"), "") << "no notice at a later start";
}

TEST_F(SignInPage, AnEmptyFieldDoesNothing) {
  startApp();
  waitFor("return !!document.getElementById('m')");
  EXPECT_EQ(run("return document.activeElement.id"), "m");
  // Only the email is set, so the press meets an empty password.
  run("document.getElementById('m').value = 'anna@studio.test'; document.getElementById('b').click(); return 1");
  // There is no event to wait for when nothing should happen. The pause gives an unwanted sign-in
  // time to show on the button and in the office's count.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(run("const b = document.getElementById('b'); return [b.disabled, b.innerText === TVX_T.acc_button]"),
            Json::array({false, true}));
  EXPECT_EQ(signIns(), 0);
}

TEST_F(SlowSignInPage, APressShowsTheWaitingLabelAndOnlyOneSignInStarts) {
  startApp();
  waitFor("return !!document.getElementById('m')");
  run("document.getElementById('m').value = 'anna@studio.test'; document.getElementById('p').value = 'demo-password';"
      "document.getElementById('b').click(); return 1");
  EXPECT_EQ(run("const b = document.getElementById('b'); return [b.disabled, b.innerText === TVX_T.acc_wait]"),
            Json::array({true, true}));
  // A second press, even straight through the page function, joins the sign-in under way.
  auto again = app_->settle("tavrixSignIn('anna@studio.test', 'demo-password')");
  // A rejected promise also comes back as a value, so this checks only that the second call
  // settled. The count below tells whether it joined the first.
  ASSERT_TRUE(again.ok());
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(signIns(), 1);
}

TEST_F(SignInPage, AWrongPasswordShowsTheServicesReasonAndEnablesTheButton) {
  startApp();
  signInThroughPage("anna@studio.test", "wrong-password");
  // The reason arrives with the office's answer, so the test waits for text and not just for the
  // element. The check on e covers a moment when the page is being redrawn.
  waitFor("const e = document.getElementById('e'); return !!e && e.innerText.length > 0");
  std::string reason = run("return document.getElementById('e').innerText").get<std::string>();
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(run("const b = document.getElementById('b'); return [b.disabled, b.innerText === TVX_T.acc_button]"),
            Json::array({false, true}));
  EXPECT_FALSE(files::exists(app_->supportDir() + "/net-person")) << "nothing joined";
}

TEST_F(SignInPage, ALanguageChangeRedrawsThePageWithTheEmailKept) {
  startApp(withSignedOutAccount("anna@studio.test"));
  waitFor("return !!document.getElementById('tvx-lang')");
  // Setting a select's value from a script fires no change event, so the event is sent by hand.
  run("const s = document.getElementById('tvx-lang'); s.value = 'de'; s.dispatchEvent(new Event('change')); return 1");
  waitFor("return document.documentElement.lang === 'de'");
  // The title is compared with the German table by name. Comparing with the table in force would
  // also pass if that table had never changed.
  EXPECT_EQ(run("return document.querySelector('h1,h2,h3').innerText === TVX_TT.de.acc_title"), true);
  EXPECT_EQ(run("return document.getElementById('m').value"), "anna@studio.test");
  EXPECT_EQ(run("return document.getElementById('tvx-lang').value"), "de");
  auto settings = files::read(app_->supportDir() + "/desktop.json");
  ASSERT_TRUE(settings.ok());
  // The search depends on how the file is laid out, with one blank after the colon.
  EXPECT_NE(settings->find("\"language\": \"de\""), std::string::npos);
  // Arabic is laid out right to left.
  run("const s = document.getElementById('tvx-lang'); s.value = 'ar'; s.dispatchEvent(new Event('change')); return 1");
  waitFor("return document.documentElement.lang === 'ar'");
  EXPECT_EQ(run("return [document.documentElement.dir, getComputedStyle(document.body).direction]"),
            Json::array({"rtl", "rtl"}));
}

TEST_F(SignInPage, TheVersionSitsAtTheRightOfAShortWindowInEveryDirection) {
  startApp();
  for (const char* lang : {"en", "ar"}) {
    // Both languages run in one app session, so the second round also covers a switch from
    // left-to-right to right-to-left.
    run(std::string("tavrixSetLanguage('") + lang + "'); return 1");
    waitFor(std::string("return document.documentElement.lang === '") + lang + "' && !!document.getElementById('v')");
    // The first value confirms that the window really is short, without which the second would say
    // nothing about that layout. clientWidth leaves out a scroll bar, so the 14 pixels are
    // measured from the visible page edge.
    EXPECT_EQ(run("const v = document.getElementById('v').getBoundingClientRect();"
                  "return [innerHeight <= 760, Math.round(document.documentElement.clientWidth - v.right)]"),
              Json::array({true, 14}))
        << lang;
  }
}

class ChoicePage : public OfficeFlow {};

TEST_F(ChoicePage, EmptyOfficeShowsNoPcAndADisabledNext) {
  startOffice(officeWith(Json::array()));
  startApp();
  signInThroughPage();
  waitFor("return !!document.getElementById('next')", 45s);
  // A missing text has index -1, which is not greater than a found position, so the second
  // comparison checks both that no_pc is there and that it follows the question.
  EXPECT_EQ(run("const t = document.body.innerText; return t.indexOf(TVX_T.which_pc) >= 0 && "
                "t.indexOf(TVX_T.no_pc) > t.indexOf(TVX_T.which_pc)"),
            true);
  EXPECT_EQ(run("return document.getElementById('next').disabled"), true);
  EXPECT_EQ(run("return !!document.getElementById('back')"), false);
}

TEST_F(ChoicePage, PresenceOfEachPcAndNamesShownLiterally) {
  // The four PCs cover no presence given, a named user with markup characters, a user with an
  // empty name, and a PC that is offline.
  startOffice(officeWith(Json::array({
      onlinePC("free-pc", "127.0.0.2"),
      onlinePC("busy-pc", "127.0.0.3", Json{{"presence", {{"state", "console"}, {"user", "<b>Tom</b> & Co"}}}}),
      onlinePC("anon-pc", "127.0.0.4", Json{{"presence", {{"state", "remote"}, {"user", ""}}}}),
      Json{{"name", "off-pc"}, {"address", "127.0.0.5"}, {"online", false}},
  })));
  startApp();
  signInThroughPage();
  waitFor("return document.querySelectorAll('button.pc').length === 4", 60s);
  // Maps the first line of each button to its whole text. The page shows names in upper case, so
  // free-pc is found under FREE-PC.
  Json lines = run(R"(const out = {};
    for (const b of document.querySelectorAll('button.pc')) out[b.innerText.split('\n')[0].trim()] = b.innerText;
    return out;)");
  // An absent PC gives an empty string, so the expectation fails and prints all lines instead of
  // throwing.
  auto line = [&](const char* pc) { return lines.value(pc, std::string()); };
  EXPECT_NE(line("FREE-PC").find(text("pc_online") + " · " + text("pc_free")), std::string::npos) << lines.dump();
  EXPECT_NE(line("BUSY-PC").find("<b>Tom</b> & Co is working on it"), std::string::npos) << lines.dump();
  EXPECT_NE(line("ANON-PC").find("someone is working on it"), std::string::npos) << lines.dump();
  EXPECT_NE(line("OFF-PC").find(text("pc_offline")), std::string::npos) << lines.dump();
  EXPECT_EQ(run("return document.querySelectorAll('button.pc b').length"), 0) << "the user name made no markup";
}

// The version label and its update button sit fixed at the window's foot: they stay clear of the
// page's buttons, at the bottom of a list longer than the window too, and outlive the refreshes.
class ChoiceFoot : public OfficeFlow, public ::testing::WithParamInterface<int> {};

TEST_P(ChoiceFoot, TheVersionLabelStaysClearOfTheButtonsAndOutlivesARefresh) {
  Json pcs = Json::array({Json{{"name", "plotter-pc"}, {"address", "127.0.0.2"}, {"online", false}},
                          onlinePC("render-pc", "127.0.0.3", Json{{"presence", {{"state", "console"}, {"user", "Marco"}}}})});
  for (int i = 3; i <= GetParam(); i++) pcs.push_back(onlinePC("pc-" + std::to_string(i), "127.0.0.1" + std::to_string(i)));
  Json office = officeWith(pcs);
  office["update"] = Json::object();
  startOffice(office);
  startApp();
  signInThroughPage();
  waitFor("return document.querySelectorAll('button.pc').length === " + std::to_string(GetParam()) +
              " && !!document.querySelector('#tvx-ver .tvx-update')",
          60s);
  // Scrolls to the end, then lists the buttons whose rectangle overlaps the label's. The
  // comparisons are strict, so a button ending at 700 above a label starting at 700 does not
  // count. Returning names makes a failure show which button is covered.
  const std::string underTheLabel = R"(window.scrollTo(0, document.documentElement.scrollHeight);
    const v = document.getElementById('tvx-ver').getBoundingClientRect();
    return [...document.querySelectorAll('button')].filter(b => !b.closest('#tvx-ver')).filter(b => {
      const r = b.getBoundingClientRect();
      return r.bottom > v.top && r.top < v.bottom && r.right > v.left && r.left < v.right;
    }).map(b => b.id || b.getAttribute('data-pc'));)";
  EXPECT_EQ(run(underTheLabel), Json::array());
  // A selection is a refresh with news.
  run("document.querySelector('button.pc[data-pc=\"render-pc\"]').click(); return 1");
  // Both signs of the selection must show before the label is looked up, or the check could run on
  // the page as it was before the refresh.
  waitFor("return !!document.querySelector('button.pc.sel') && document.getElementById('next').classList.contains('on')");
  EXPECT_EQ(run("return [document.querySelectorAll('#tvx-ver').length, !!document.querySelector('#tvx-ver .tvx-update')]"),
            Json::array({1, true}))
      << "the refresh took the label away";
  EXPECT_EQ(run(underTheLabel), Json::array());
}

// The suffix uses an underscore because GoogleTest accepts only letters, digits and underscores in
// parameter names.
INSTANTIATE_TEST_SUITE_P(Pcs, ChoiceFoot, ::testing::Values(3, 6),
                         [](const auto& info) { return std::to_string(info.param) + "_pcs"; });

// The office may hold a PC named like this computer (this computer itself, joined as a PC) and
// one named like this computer's node; only the first is left out.
TEST_F(ChoicePage, ThePcNamedLikeThisComputerIsLeftOutNotTheOneNamedLikeItsNode) {
  // The buffer starts zeroed and its last byte is withheld from the call, so the name is
  // terminated even when it fills the rest.
  char buf[256] = {0};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  std::string self = buf;
  // Keeps the part before the first dot, so studio.local becomes studio; a name without a dot
  // stays whole.
  self = self.substr(0, self.find('.'));
  for (char& c : self) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_FALSE(self.empty());
  const std::string nodeNamed = "linux-" + self;
  startOffice(officeWith(Json::array({onlinePC(self, "127.0.0.2"), onlinePC(nodeNamed, "127.0.0.3"),
                                      onlinePC("other-pc", "127.0.0.4")})));
  startApp();
  signInThroughPage();
  // Waiting for at least two, then a second more, lets a wrongly listed third PC appear and fail
  // the exact comparison below.
  waitFor("return document.querySelectorAll('button.pc').length >= 2", 45s);
  std::this_thread::sleep_for(1s);
  Json names = run("return [...document.querySelectorAll('button.pc')].map(b => b.innerText.split('\\n')[0].trim())");
  std::string upperSelf = self, upperNode = nodeNamed;
  for (char& c : upperSelf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : upperNode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(names, Json::array({upperNode, "OTHER-PC"})) << names.dump();
}

TEST_F(ChoicePage, APresenceMemberOfAnotherTypeShowsThePcWithoutPresence) {
  startOffice(officeWith(Json::array({
      onlinePC("odd-pc", "127.0.0.2",
               Json{{"presence_raw", "HTTP/1.0 200 OK\r\n\r\n{\"state\":\"console\",\"user\":5}"}}),
      onlinePC("busy-pc", "127.0.0.3", Json{{"presence", {{"state", "console"}, {"user", "Tom"}}}}),
  })));
  startApp();
  signInThroughPage();
  // Tom's line shows that presence answers have reached the page before the odd PC is judged.
  waitFor("return document.querySelectorAll('button.pc').length === 2 && "
          "document.body.innerText.indexOf('Tom is working on it') >= 0",
          60s);
  Json odd = run("return [...document.querySelectorAll('button.pc')].find(b => b.innerText.indexOf('ODD-PC') >= 0)"
                 ".innerText");
  ASSERT_TRUE(odd.is_string());
  std::string line = odd.get<std::string>();
  EXPECT_NE(line.find(text("pc_online")), std::string::npos) << line;
  EXPECT_EQ(line.find("working on it"), std::string::npos) << line;
  // An unusable answer must not be read as free either, so the line shows the PC online and
  // nothing about its use.
  EXPECT_EQ(line.find(text("pc_free")), std::string::npos) << line;
}

TEST_F(ChoicePage, AHostilePcNameRunsNoScript) {
  // Placed inside a quoted argument of an inline handler, this name would close the call, switch
  // the language to German and open a new bracket to keep the syntax valid.
  const std::string hostile = "x');tavrixSetLanguage('de');('";
  startOffice(officeWith(Json::array({onlinePC(hostile, "127.0.0.2"), onlinePC("other-pc", "127.0.0.3")})));
  startApp();
  signInThroughPage();
  waitFor("return document.querySelectorAll('button.pc').length === 2", 45s);
  // The button is found by not being OTHER-PC, which avoids quoting the name in this script.
  run("[...document.querySelectorAll('button.pc')].find(b => b.innerText.indexOf('OTHER-PC') < 0).click(); return 1");
  waitFor("return !!document.querySelector('button.pc.sel')");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(run("return TVX_CHOSEN"), "auto") << "the name's text reached no script";
  // The file may not exist at all, and the && keeps it from being read in that case.
  EXPECT_FALSE(files::exists(app_->supportDir() + "/desktop.json") &&
               files::read(app_->supportDir() + "/desktop.json")->find("\"de\"") != std::string::npos);
}

}  // namespace
}  // namespace tvx::itest
