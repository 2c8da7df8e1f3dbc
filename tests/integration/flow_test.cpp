// From the app's start to a PC's page, in the real window against the demo office.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/desktop_settings.h"
#include "core/files.h"
#include "integration/support_flow.h"

using namespace std::chrono_literals;

namespace tvx::itest {
namespace {

using json::Json;

// Writes desktop.json with `last_pc` into the support folder before the app starts.
std::function<void(const std::string&)> withLastPC(const std::string& pc) {
  // The name is captured by value, so the hook does not depend on how long the argument lives.
  return [pc](const std::string& support) {
    ASSERT_TRUE(files::write(support + "/desktop.json", json::dump(Json{{"last_pc", pc}})).ok());
  };
}

// The empty subclass gives these tests a suite name of their own, while the helpers and app_ and
// office_ come from OfficeFlow.
class Flow : public OfficeFlow {};

TEST_F(Flow, FirstRunFromTheSignInPageToThePcPage) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")})));
  startApp();
  waitFor("return !!document.getElementById('m')");
  EXPECT_EQ(run("return document.getElementById('m').value"), "");
  EXPECT_EQ(run("return document.getElementById('e').innerText"), "") << "no notice on a first run";
  signInThroughPage();
  waitForPcPage("studio-pc");
  // The page function reports the name in capitals, while the log and desktop.json below keep it
  // as the office lists it.
  EXPECT_EQ(app_->settle("tavrixCurrentPC()")->at("value"), "STUDIO-PC");
  auto account = files::read(app_->supportDir() + "/account/account.json");
  ASSERT_TRUE(account.ok());
  // These are plain text searches, so they depend on the spacing of each file: account.json has no
  // space after the colon, desktop.json has one.
  EXPECT_NE(account->find("\"email\":\"anna@studio.test\""), std::string::npos) << *account;
  std::string log = appLog();
  EXPECT_NE(log.find(" connected in "), std::string::npos) << log;
  EXPECT_NE(log.find(" computer: studio-pc\n"), std::string::npos) << log;
  auto settings = files::read(app_->supportDir() + "/desktop.json");
  ASSERT_TRUE(settings.ok());
  EXPECT_NE(settings->find("\"last_pc\": \"studio-pc\""), std::string::npos) << *settings;
}

TEST_F(Flow, TheOnlyPcIsPickedWithoutAChoiceEvenWhenOffline) {
  startOffice(officeWith(Json::array({Json{{"name", "lone-pc"}, {"address", "127.0.0.2"}, {"online", false}}})));
  startApp();
  signInThroughPage();
  // The page of an offline PC never answers: after the notice time the no-answer page shows.
  waitForText("LONE-PC", 60s);
  // The 'next' button belongs to the choice page, so its absence shows that the single PC was
  // taken directly.
  EXPECT_EQ(run("return !!document.getElementById('next')"), false) << "no choice page";
  EXPECT_EQ(app_->settle("tavrixCurrentPC()")->at("value"), "LONE-PC");
  // The button is found by its onclick value, so the test does not depend on its wording.
  waitFor("return [...document.querySelectorAll('button')].some(b => b.getAttribute('onclick') === "
          "'window.tavrixChoosePage()')",
          60s);
  EXPECT_NE(appLog().find(" computer: lone-pc\n"), std::string::npos);
}

TEST_F(Flow, LastPcAmongSeveralIsPickedWithoutAsking) {
  startOffice(officeWith(Json::array({onlinePC("alpha-pc", "127.0.0.2"), onlinePC("beta-pc", "127.0.0.3")})));
  startApp(withLastPC("beta-pc"));
  signInThroughPage();
  // Every page on the way is looked at, so a choice drawn and then passed over shows too.
  const std::string where =
      "if (document.getElementById('next') || document.querySelector('button.pc')) return 'choice';"
      "if (location.href.indexOf('http://127.0.0.1:8765/') === 0 && document.title === 'BETA-PC' &&"
      "    document.getElementById('desktop')) return 'page';"
      "return '';";
  std::vector<std::string> seen;
  for (auto until = std::chrono::steady_clock::now() + 45s; std::chrono::steady_clock::now() < until;) {
    auto at = app_->executeScript(where);
    std::string page = at.ok() && at->is_string() ? at->get<std::string>() : "";
    if (!page.empty() && (seen.empty() || seen.back() != page)) seen.push_back(page);
    if (page == "page") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"page"}) << "the PC page, with no choice page before it";
  EXPECT_NE(appLog().find(" computer: beta-pc\n"), std::string::npos);
}

TEST_F(Flow, LastPcNoLongerListedShowsTheChoicePage) {
  startOffice(officeWith(Json::array({onlinePC("alpha-pc", "127.0.0.2"), onlinePC("beta-pc", "127.0.0.3")})));
  // The saved name matches neither listed PC, and with two candidates the app has to ask.
  startApp(withLastPC("gone-pc"));
  signInThroughPage();
  waitFor("return !!document.getElementById('next')", 45s);
  EXPECT_EQ(run("return document.querySelectorAll('button.pc').length"), 2);
  // Nothing is selected yet, so there is nothing for Next to choose.
  EXPECT_EQ(run("return document.getElementById('next').disabled"), true);
  EXPECT_EQ(run("return !!document.getElementById('back')"), false) << "no PC was chosen before";
}

TEST_F(Flow, AFirstClickSelectsAndASecondChooses) {
  startOffice(officeWith(Json::array({onlinePC("alpha-pc", "127.0.0.2"), onlinePC("beta-pc", "127.0.0.3")})));
  startApp();
  signInThroughPage();
  waitFor("return !!document.querySelector('button.pc')", 45s);
  run("[...document.querySelectorAll('button.pc')].find(b => b.innerText.indexOf('BETA-PC') >= 0).click(); return 1");
  // The wait covers both effects of the first click: the mark on the chosen button and the
  // enabling of Next.
  waitFor("const s = document.querySelector('button.pc.sel'); return !!s && s.innerText.indexOf('BETA-PC') >= 0 && "
          "!document.getElementById('next').disabled");
  EXPECT_EQ(app_->settle("tavrixCurrentPC()")->at("value"), "") << "selecting is not choosing";
  // The button is looked up again by its 'sel' class, so this second click lands on the one that
  // is already selected.
  run("document.querySelector('button.pc.sel').click(); return 1");
  waitForPcPage("beta-pc");
}

TEST_F(Flow, NextChoosesAndOtherComputerOffersBack) {
  startOffice(officeWith(Json::array({onlinePC("alpha-pc", "127.0.0.2"), onlinePC("beta-pc", "127.0.0.3")})));
  startApp();
  signInThroughPage();
  waitFor("return !!document.querySelector('button.pc')", 45s);
  run("[...document.querySelectorAll('button.pc')].find(b => b.innerText.indexOf('ALPHA-PC') >= 0).click(); return 1");
  waitFor("return !!document.querySelector('button.pc.sel') && !document.getElementById('next').disabled");
  run("document.getElementById('next').click(); return 1");
  waitForPcPage("alpha-pc");
  // "Other computer": the choice page with Back, which returns to the current PC.
  run("tavrixChoosePage(); return 1");
  waitFor("return !!document.getElementById('back')", 45s);
  // Reopening the page starts with no selection, even though alpha-pc is the current PC. Back must
  // therefore return to it without relying on a marked button.
  EXPECT_EQ(run("return document.querySelector('button.pc.sel') === null"), true);
  run("document.getElementById('back').click(); return 1");
  waitForPcPage("alpha-pc");
}

TEST_F(Flow, ARefusedNetworkKeyLeadsBackToTheSignInPage) {
  // The sign-in itself succeeds. It is the later request for a network key that the office refuses
  // with 403, and the app must treat this as being signed out.
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")}), Json{{"net_key", 403}}));
  startApp();
  signInThroughPage();
  // Signed out by the service: the sign-in page again, with the e-mail and the notice.
  waitFor("const e = document.getElementById('e'); return !!e && e.innerText === TVX_T.acc_out", 45s);
  // The e-mail is kept, so the user does not have to type it again, and the focus is already in
  // the field 'p'.
  EXPECT_EQ(run("return document.getElementById('m').value"), "anna@studio.test");
  EXPECT_EQ(run("return document.activeElement && document.activeElement.id"), "p");
  EXPECT_FALSE(files::exists(app_->supportDir() + "/net-person"));
  EXPECT_NE(appLog().find(" network: signed out\n"), std::string::npos) << appLog();
}

TEST_F(Flow, ACoordinatorNotAnsweringWhileTheInternetWorks) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")})));
  // The coordinator is switched off before the app starts, so the very first attempt to join
  // already meets it.
  ASSERT_TRUE(office_->admin("/_sim/coordinator", Json{{"mode", "off"}}).ok());
  startApp();
  signInThroughPage();
  waitFor("return document.body.innerText.indexOf(TVX_T.service_down) >= 0", 60s);
  // The address is taken from the running office, because the expected log line contains it.
  std::string url = office_->ready()["coordinator"]["url"];
  EXPECT_NE(appLog().find("line: internet yes, coordinator " + url + " not answering"), std::string::npos)
      << appLog();
  // Back again: the flow gets through by itself.
  ASSERT_TRUE(office_->admin("/_sim/coordinator", Json{{"mode", "up"}}).ok());
  // Nothing is clicked or reloaded here, so only the app's own retrying can bring the page up
  // within this longer limit.
  waitForPcPage("studio-pc", 150s);
}

TEST_F(Flow, NoInternetAtAllAndItsReturn) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")})));
  ASSERT_TRUE(office_->admin("/_sim/coordinator", Json{{"mode", "off"}}).ok());
  // With the coordinator alone switched off, the test above expects the service_down text. Taking
  // the internet away as well must change the message to no_internet.
  ASSERT_TRUE(office_->admin("/_sim/internet", Json{{"up", false}}).ok());
  startApp();
  signInThroughPage();
  waitFor("return document.body.innerText.indexOf(TVX_T.no_internet) >= 0", 60s);
  ASSERT_TRUE(office_->admin("/_sim/internet", Json{{"up", true}}).ok());
  ASSERT_TRUE(office_->admin("/_sim/coordinator", Json{{"mode", "up"}}).ok());
  waitForPcPage("studio-pc", 60s);
}

TEST_F(Flow, AFailureTextHoldingMarkupIsShownLiterally) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")}),
                         Json{{"net_key", 500}, {"error", "<b>key</b> store & co"}}));
  startApp();
  signInThroughPage();
  waitFor("return document.body.innerText.indexOf(TVX_T.could_not) >= 0", 60s);
  // innerText is what the user sees. Had the error been inserted as HTML, it would read "key store
  // & co" without the tags, and the selector below would find a b element.
  waitForText("<b>key</b> store & co");
  EXPECT_EQ(run("return document.querySelectorAll('small b').length"), 0) << "the error's text made no markup";
}

// The app's own node is the WireGuard one unless the settings say otherwise: against a
// coordination server that offers no tunnel it says why at once, and reaches no PC in the clear.
TEST_F(Flow, TheWireGuardNodeAgainstAServerWithoutTunnelSaysWhyAndReachesNoPc) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")})));
  settingsChange = Json{{"node_backend", nullptr}};
  startApp();
  signInThroughPage();
  waitFor("return document.body.innerText.indexOf(TVX_T.could_not) >= 0", 60s);
  waitForText("the coordination server gave no tunnel: it is no WireGuard hub");
  EXPECT_NE(appLog().find(" network: the coordination server gave no tunnel: it is no WireGuard hub\n"),
            std::string::npos)
      << appLog();
  EXPECT_EQ(appLog().find(" connected in "), std::string::npos) << appLog();
  auto pcs = office_->adminGet("/_sim/pcs");
  ASSERT_TRUE(pcs.ok()) << pcs.error().text();
  for (const auto& pc : (*pcs)["pcs"]) {
    EXPECT_EQ(pc["page_requests"], 0) << pc.dump();
    EXPECT_EQ(pc["presence_requests"], 0) << pc.dump();
  }
}

// A name from the office's list that the office network cannot carry never leads to a page: the
// user is told so at once and can choose another computer, instead of waiting for no answer.
TEST_F(Flow, AChosenPcWhoseNameTheNetworkCannotCarrySaysSoAtOnce) {
  const std::string hostile = "x\"'<img src=x onerror=tvxpwn=1>";
  startOffice(officeWith(Json::array({onlinePC("alpha-pc", "127.0.0.2"), onlinePC(hostile, "127.0.0.3")})));
  startApp();
  signInThroughPage();
  waitFor("return document.querySelectorAll('button.pc').length === 2", 45s);
  run("[...document.querySelectorAll('button.pc')].find(b => b.innerText.indexOf('ALPHA-PC') < 0).click(); return 1");
  waitFor("const s = document.querySelector('button.pc.sel'); return !!s && s.innerText.indexOf('ALPHA-PC') < 0");
  run("document.querySelector('button.pc.sel').click(); return 1");
  waitForText("has a name the office network cannot reach", 15s);
  EXPECT_EQ(run("return document.body.innerText.indexOf(TVX_T.could_not) >= 0"), true);
  EXPECT_EQ(run("return document.body.innerText.indexOf(TVX_T.no_window.split('%s')[1].trim()) < 0"), true)
      << "not the page of a computer that is off";
  EXPECT_EQ(run("return typeof window.tvxpwn"), "undefined");
  EXPECT_NE(appLog().find("is no name the office network can reach"), std::string::npos) << appLog();
  // Another computer is one press away.
  run("[...document.querySelectorAll('button')].find(b => b.getAttribute('onclick') === 'window.tavrixChoosePage()')"
      ".click(); return 1");
  waitFor("return !!document.getElementById('next')", 30s);
  run("[...document.querySelectorAll('button.pc')].find(b => b.innerText.indexOf('ALPHA-PC') >= 0).click(); return 1");
  waitFor("const s = document.querySelector('button.pc.sel'); return !!s && s.innerText.indexOf('ALPHA-PC') >= 0");
  run("document.querySelector('button.pc.sel').click(); return 1");
  waitForPcPage("alpha-pc");
}

TEST_F(Flow, APageAnswering503KeepsWaitingAndOneAnswering404IsShown) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2", Json{{"page_status", 503}})})));
  startApp();
  signInThroughPage();
  waitFor("return typeof tavrixCurrentPC === 'function'", 30s);
  // Waiting: the app keeps its own page while the PC's page answers 503. That it keeps waiting
  // through the rounds is shown on the injected clock (PageAnswers.*, FlowTest.ThePageTellsOf...).
  waitFor("return !!document.body && location.href.indexOf('http') !== 0", 30s);
  EXPECT_EQ(run("return location.href.indexOf('http://127.0.0.1:8765') === 0"), false);
  ASSERT_TRUE(office_->admin("/_sim/pc", Json{{"name", "studio-pc"}, {"page_status", 404}}).ok());
  waitFor("return location.href.indexOf('http://127.0.0.1:8765/') === 0", 30s);
}

TEST_F(Flow, ASlowLineShowsTheSlowLinePageAtOnce) {
  // The 503 keeps the PC's own page from taking over the window, so the app's waiting page stays
  // there to be examined.
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2", Json{{"page_status", 503}})})));
  // The variable makes the app take the line's round trip as 1000 ms, which the log line below
  // reports as slow with a page wait of 12 s.
  startApp({}, {"TAVRIX_LINE_RTT_MS=1000"});
  signInThroughPage();
  // The text has a %s placeholder that the page fills in, so only the part before it is compared.
  waitFor("return document.body.innerText.indexOf('STUDIO-PC') >= 0 && "
          "document.body.innerText.indexOf(TVX_T.slow_line.split('%s')[0]) >= 0",
          45s);
  EXPECT_NE(appLog().find("line to studio-pc: trial, desktop port answers in 1000 ms (slow: page wait 12s)"),
            std::string::npos)
      << appLog();
}

TEST_F(Flow, ChoosingAnotherPcWhileTheFirstIsAwaitedNeverShowsTheFirst) {
  startOffice(officeWith(Json::array(
      {onlinePC("alpha-pc", "127.0.0.2", Json{{"page_status", 503}}), onlinePC("beta-pc", "127.0.0.3")})));
  startApp(withLastPC("alpha-pc"));
  signInThroughPage();
  waitFor("return typeof tavrixCurrentPC === 'function'", 30s);
  // Polls for up to 100 × 300 ms = 30 s until alpha-pc is the current PC. A call can fail while
  // the window changes pages, so pc.ok() is tested before the value is read. Choosing another PC
  // any earlier would not leave a first wait to be abandoned.
  for (int i = 0; i < 100; i++) {
    auto pc = app_->settle("tavrixCurrentPC()");
    if (pc.ok() && pc->value("value", "") == "ALPHA-PC") break;
    std::this_thread::sleep_for(300ms);
  }
  run("tavrixChoosePage(); return 1");
  waitFor("return !!document.querySelector('button.pc')", 45s);
  run("tavrixChoosePC('beta-pc'); return 1");
  waitForPcPage("beta-pc");
  // A value set on window is lost when a new document loads, so the marker reveals any later
  // navigation, even one that ends on the same page.
  run("window.tvxMarker = 1; return 1");
  // The first PC's page answers now: the first wait must end without navigating.
  ASSERT_TRUE(office_->admin("/_sim/pc", Json{{"name", "alpha-pc"}, {"page_status", 200}}).ok());
  std::this_thread::sleep_for(7s);
  // The script yields the title only while the marker is still 1, and false otherwise. One
  // comparison thus checks that the page is beta-pc's and that it was not loaded again.
  EXPECT_EQ(run("return window.tvxMarker === 1 && document.title"), "BETA-PC");
}

// The PC pages keep idle connections open as long as they like; the window's pooled connection
// to the page port must not carry the next page to the PC chosen before.
TEST_F(Flow, AfterASwitchOfPcTheWindowShowsTheNewPcsPageEvenOverKeptConnections) {
  // Both PCs' pages are reached through the same local address, so the window sees one origin and
  // may reuse a connection. Keeping idle connections open for 120 s makes sure the old one is
  // still alive at the switch.
  startOffice(officeWith(Json::array({onlinePC("alpha-pc", "127.0.0.2", Json{{"keep_alive_s", 120}}),
                                      onlinePC("beta-pc", "127.0.0.3", Json{{"keep_alive_s", 120}})})));
  startApp(withLastPC("alpha-pc"));
  signInThroughPage();
  waitForPcPage("alpha-pc");
  run("tavrixChoosePage(); return 1");
  // Back is offered only when a PC was chosen before, so its presence shows that this choice page
  // was opened from alpha-pc's page.
  waitFor("return !!document.getElementById('back')", 45s);
  run("tavrixChoosePC('beta-pc'); return 1");
  waitForPcPage("beta-pc");
  EXPECT_EQ(app_->settle("tavrixCurrentPC()")->at("value"), "BETA-PC");
  // Back to the first PC: its page again, not the second one's.
  run("tavrixChoosePage(); return 1");
  waitFor("return !!document.getElementById('back')", 45s);
  // The return trip matters as well, since by now connections to both PCs may be pooled.
  run("tavrixChoosePC('alpha-pc'); return 1");
  waitForPcPage("alpha-pc");
}

// The ids of the app nodes the office's coordinator knows.
std::vector<std::string> nodeIds(OfficeSim& office) {
  std::vector<std::string> ids;
  auto nodes = office.adminGet("/_sim/nodes");
  // A failed request gives an empty list, the same as no nodes. The polling caller simply asks
  // again, and the ASSERT on the size catches it elsewhere.
  if (nodes.ok()) {
    for (const auto& n : (*nodes)["nodes"]) ids.push_back(n.value("node_id", ""));
  }
  return ids;
}

// The office removes this device's node while the app shows a PC's page: the node would never
// come back by itself, so the app joins again with a new network key and shows the page again.
TEST_F(Flow, ANodeRemovedWhileTheAppRunsJoinsAgainAndItsPageComesBack) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")})));
  startApp();
  signInThroughPage();
  waitForPcPage("studio-pc");
  auto first = nodeIds(*office_);
  ASSERT_EQ(first.size(), 1u);
  // The marker is placed before the removal so that the reload it should cause can be seen.
  run("window.tvxMarker = 1; return 1");
  ASSERT_TRUE(office_->admin("/_sim/remove-node", Json{{"all", true}}).ok());
  std::vector<std::string> now;
  // Polls for up to 300 × 100 ms = 30 s. Both conditions are needed: right after the removal the
  // list can be empty, and an id equal to the first one would not be a new registration.
  for (int i = 0; i < 300; i++) {
    now = nodeIds(*office_);
    if (now.size() == 1 && now[0] != first[0]) break;
    std::this_thread::sleep_for(100ms);
  }
  // The loop also ends when its time is up, so the count is checked again before now[0] is read.
  ASSERT_EQ(now.size(), 1u) << "one new registration";
  EXPECT_NE(now[0], first[0]);
  // The page shown before the removal already is studio-pc's, so waitForPcPage alone could succeed
  // on the old document. The vanished marker proves that a new one was loaded.
  waitFor("return window.tvxMarker === undefined", 45s);
  waitForPcPage("studio-pc");
  EXPECT_EQ(app_->settle("tavrixCurrentPC()")->at("value"), "STUDIO-PC");
  EXPECT_NE(appLog().find(" network: this device needs a new network key\n"), std::string::npos) << appLog();
}

// The same, when the service has signed the user out meanwhile: the network key step leads to the
// sign-in page, as at a start.
TEST_F(Flow, ANodeRemovedAfterASignOutLeadsToTheSignInPage) {
  startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2")})));
  startApp();
  signInThroughPage();
  waitForPcPage("studio-pc");
  // The sign-out is set before the node is removed. In the other order the app could get its new
  // network key while the user still counted as signed in.
  ASSERT_TRUE(office_->admin("/_sim/user", Json{{"email", "anna@studio.test"}, {"behaviour", {{"signed_out", true}}}})
                  .ok());
  ASSERT_TRUE(office_->admin("/_sim/remove-node", Json{{"all", true}}).ok());
  waitFor("const e = document.getElementById('e'); return !!e && e.innerText === TVX_T.acc_out", 45s);
  EXPECT_EQ(run("return document.getElementById('m').value"), "anna@studio.test");
  // Signing in again brings the PC's page back.
  ASSERT_TRUE(office_->admin("/_sim/user", Json{{"email", "anna@studio.test"}, {"behaviour", {{"signed_out", false}}}})
                  .ok());
  signInThroughPage();
  waitForPcPage("studio-pc");
}

}  // namespace
}  // namespace tvx::itest
