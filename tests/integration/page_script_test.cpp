// The app's own controls on a demo office PC's page, in the real window: the desktop button,
// the Windows sign-in prompt, notices, the failure box, the settings panel and the knock.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "integration/support_flow.h"
#include "integration/support_keyring.h"

using namespace std::chrono_literals;

namespace tvx::itest {
namespace {

using json::Json;
namespace fs = std::filesystem;

// The app's desktop clients (the app's own and the copies in the PCs' apps), told apart from
// other tests' by the app's HOME.
void killClients(const std::string& home) {
  // With an error code passed in, a directory that cannot be opened gives an empty loop instead of
  // an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    // Only names made of digits are processes; the rest of /proc is skipped, which also keeps
    // std::stoi below from failing on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmd = files::read(e.path().string() + "/cmdline");
    auto env = files::read(e.path().string() + "/environ");
    // A process may end between the listing and the reads, or belong to someone else, so one that
    // cannot be read is passed over.
    if (!cmd || !env || cmd->find("/MacOS/sdl-freerdp") == std::string::npos) continue;
    // Entries in environ end with a zero byte. Including it makes the match exact at the end: a
    // home of /tmp/a does not match a client started with /tmp/ab.
    if (env->find("HOME=" + home + '\0') != std::string::npos) ::kill(std::stoi(name), SIGKILL);
  }
}

// Each test calls openPage first and then drives the PC's page from two sides: run() executes
// script in it, while realClick goes through the window. Results are read back from the page, from
// desktop.json, from the app's log and from the knocks the office recorded.
class PageScript : public OfficeFlow {
 protected:
  // The order matters: the keyring's bus address goes into the app's environment, and the office
  // must be up before the app signs in to it. `prepare` receives the support directory, where
  // tests place a desktop.json for the app to start with. The last wait makes sure that the app's
  // own controls are on the page before a test uses them.
  void openPage(Json pcExtra = Json::object(), std::function<void(const std::string&)> prepare = {}) {
    auto k = PrivateKeyring::start();
    ASSERT_TRUE(k.ok()) << k.error().text();
    keyring_ = std::move(*k);
    startOffice(officeWith(Json::array({onlinePC("studio-pc", "127.0.0.2", pcExtra)})));
    startApp(std::move(prepare), {"DBUS_SESSION_BUS_ADDRESS=" + keyring_->busAddress()});
    signInThroughPage();
    waitForPcPage("studio-pc");
    waitFor("return !!document.getElementById('tvx-gear') && !!document.getElementById('tvx-ver')");
  }
  void TearDown() override {
    // The clients are found by the app's home, so they are ended while app_ is still there. It is
    // null when openPage stopped early. The keyring goes last because the app was started with its
    // bus.
    if (app_) killClients(app_->home());
    OfficeFlow::TearDown();
    keyring_.reset();
  }
  // The knock bodies the PC received.
  Json knocks() {
    // The tests here run an office with one PC, so the first entry is the right one. A failed
    // request gives an empty array, which the polling loops treat as no knock yet.
    auto pcs = office_->adminGet("/_sim/pcs");
    EXPECT_TRUE(pcs.ok());
    return pcs.ok() ? (*pcs)["pcs"][0]["knocks"] : Json::array();
  }
  Json settings() {
    // Read from disk at each call, so it shows what the app has saved by now. A missing or
    // unreadable file gives a null value.
    auto text = files::read(app_->supportDir() + "/desktop.json");
    auto doc = text ? json::parse(*text) : std::nullopt;
    return doc ? *doc : Json();
  }
  // Clicks through the window, not by a script's click(), so that the event takes the path of a
  // user's click.
  void realClick(const std::string& css) {
    auto e = app_->findElement(css);
    ASSERT_TRUE(e.ok()) << e.error().text();
    ASSERT_TRUE(app_->click(*e).ok());
  }
  std::unique_ptr<PrivateKeyring> keyring_;
};

TEST_F(PageScript, ThePcPageGetsTheBarTheSettingsButtonAndTheVersionAndKeepsItsOwnButtons) {
  openPage();
  EXPECT_EQ(run("return document.getElementById('tvx-ver').parentNode.id"), "piede");
  EXPECT_EQ(run("return document.getElementById('tvx-ver').firstChild.textContent"), "TavrixLink 26.016");
  EXPECT_EQ(run("return document.getElementById('parla').nextElementSibling.id"), "tvx-gear");
  EXPECT_EQ(run("return document.getElementById('tvx-gear').textContent"), "\u2699  " + text("settings"));
  // The page's `soloapp` element is hidden when the page is shown in the app.
  EXPECT_EQ(run("return getComputedStyle(document.getElementById('soloapp')).display"), "none");
  waitFor("return document.getElementById('tvx-pc').textContent === 'STUDIO-PC'");
  EXPECT_EQ(run("return !!document.getElementById('tvx-other')"), false) << "one PC: nothing to switch to";
  // The page's own handler on its talk button still runs.
  realClick("#parla");
  // The page's handler leaves the button's name in this attribute; other tests use its absence to
  // show that the handler did not run.
  EXPECT_EQ(run("return document.body.dataset.pageClick"), "parla");
  // The legal text, as text.
  run("document.getElementById('tvx-contract-home').click(); return 1");
  // The box opens only once its text has come from the app, so the test waits for it. The same
  // text is then fetched directly and compared as textContent, which would differ if any of it had
  // been taken for markup.
  waitFor("return !!document.getElementById('tvx-contract-text')");
  auto legal = app_->settle("tavrixContract()");
  ASSERT_TRUE(legal.ok());
  EXPECT_EQ(run("return document.getElementById('tvx-contract-text').textContent"), (*legal)["value"]);
  run("document.getElementById('tvx-contract-close').click(); return 1");
  EXPECT_EQ(run("return !!document.getElementById('tvx-contract-box')"), false);
}

TEST_F(PageScript, TheDesktopButtonGoesToTheAppAndThePromptSendsWhatWasTyped) {
  openPage();
  // A click on the icon inside the button.
  realClick("#desktop .icona");
  waitFor("return !!document.getElementById('tvx-login')");
  // The app takes the click before the page's own handler can see it, unlike the talk button,
  // where both remain in effect.
  EXPECT_EQ(run("return document.body.dataset.pageClick === undefined"), true) << "the page's handler never ran";
  EXPECT_EQ(run("return document.activeElement.id"), "tvx-u") << "no user known: the user field first";
  EXPECT_EQ(run("return document.getElementById('tvx-r').checked"), true);
  // Blanks alone, or no password, send nothing and keep the prompt.
  run("document.getElementById('tvx-u').value = '   '; document.getElementById('tvx-p').value = 'pw';"
      "document.getElementById('tvx-go').click(); return 1");
  EXPECT_EQ(run("return !!document.getElementById('tvx-login')"), true);
  // The user is now filled in with blanks around it and the password is empty: still nothing is
  // sent. The user name stays for the next step, where the app must trim it to "anna".
  run("document.getElementById('tvx-u').value = ' anna '; document.getElementById('tvx-p').value = '';"
      "document.getElementById('tvx-go').click(); return 1");
  EXPECT_EQ(run("return !!document.getElementById('tvx-login')"), true);
  run("document.getElementById('tvx-p').value = 'desk pw'; document.getElementById('tvx-r').checked = false;"
      "document.getElementById('tvx-go').click(); return 1");
  EXPECT_EQ(run("return !!document.getElementById('tvx-login')"), false) << "gone at once";
  // The launch knocks first, then remembers the user; the password was not to be kept.
  for (int i = 0; i < 100 && knocks().empty(); i++) std::this_thread::sleep_for(100ms);
  // The loop above waits up to 100 times 100 ms, about 10 seconds, for the first knock.
  ASSERT_EQ(knocks().size(), 1u);
  // The "da" value is compared with itself, so its content is free but it must be present.
  // Comparing whole objects also rules out extra members, such as the one an insisting knock
  // carries.
  EXPECT_EQ(knocks()[0], (Json{{"chi", "Anna Rossi"}, {"da", knocks()[0]["da"]}}));
  EXPECT_EQ(settings()["last_user"], "anna");
  // The box for keeping the password was cleared before sending, so the keyring must hold none.
  EXPECT_EQ(app_->settle("tavrixHasPassword()")->at("value"), false);
  for (int i = 0; i < 100 && appLog().find("desktop args:") == std::string::npos; i++) std::this_thread::sleep_for(100ms);
  // The log shows the client's arguments with the password masked.
  EXPECT_NE(appLog().find("desktop args: /cert:ignore /u:anna /p:***"), std::string::npos) << appLog();
}

TEST_F(PageScript, TheUsualSizeQuestionIsAskedOnceAndThenThePromptComes) {
  openPage(Json::object(), [](const std::string& support) {
    // The stored window is 900x700, while the history has 10800 seconds at 1600x1000. 10800 / 3600
    // gives the "3 h" in the question, and the difference in size is what brings the question up.
    Json stored = {{"last_pc", "studio-pc"}, {"last_user", "anna"},
                   {"per_pc", {{"studio-pc", {{"window", {{"X", 0}, {"Y", 0}, {"W", 900}, {"H", 700}}},
                                              {"size_history", {{{"w", 1600}, {"h", 1000}, {"seconds", 10800},
                                                                 {"last", "2026-12-01"}}}}}}}}};
    ASSERT_TRUE(files::write(support + "/desktop.json", json::dump(stored)).ok());
  });
  realClick("#desktop");
  waitFor("return !!document.getElementById('tvx-usual')");
  EXPECT_EQ(run("return document.getElementById('tvx-usual-text').textContent"),
            "The window is not at its usual size (1600x1000, used 3 h): put it back?");
  run("document.getElementById('tvx-usual-ok').click(); return 1");
  // Both conditions are needed: the question must be gone and the prompt must have taken its
  // place.
  waitFor("return !!document.getElementById('tvx-login') && !document.getElementById('tvx-usual')");
  EXPECT_EQ(run("return document.getElementById('tvx-u').value"), "anna");
  EXPECT_EQ(run("return document.activeElement.id"), "tvx-p") << "a known user: the password field";
  // Accepting writes the usual width to the settings at once, before any sign-in.
  EXPECT_EQ(settings()["per_pc"]["studio-pc"]["window"]["W"], 1600);
  // Asked once per PC and run: the next click goes to the prompt.
  run("document.getElementById('tvx-login').remove(); return 1");
  realClick("#desktop");
  waitFor("return !!document.getElementById('tvx-login')");
  EXPECT_EQ(run("return !!document.getElementById('tvx-usual')"), false);
}

TEST_F(PageScript, RejectedPromptFailureBoxAndNoticesShowOutsideTextAsText) {
  openPage();
  // Holds a closing script tag, an image that would run code if parsed, a line break, both kinds
  // of quotes and an ampersand. Each place that shows outside text must give it back unchanged.
  const std::string hostile = "</script><img src=x onerror=\"window.ran=1\">\n'\"&";
  // json::dump turns the text into a quoted literal, which keeps its quotes and line break from
  // ending the script.
  run("tvxDesktopRejected(" + json::dump(Json(hostile)) + ", " + json::dump(Json(hostile)) + "); return 1");
  waitFor("return !!document.getElementById('tvx-login')");
  EXPECT_EQ(run("return document.getElementById('tvx-u').value"), "</script><img src=x onerror=\"window.ran=1\">'\"&")
      << "an input field drops the line break";
  EXPECT_EQ(run("return document.activeElement.id"), "tvx-p");
  EXPECT_EQ(run("return document.querySelector('#tvx-login div:nth-child(2)').textContent"), hostile);
  // A backdrop click dismisses the prompt without an answer.
  ASSERT_TRUE(app_->clickAt(8, 300).ok());
  EXPECT_EQ(run("return !!document.getElementById('tvx-login')"), false);

  // Two notices in a row share one box, and the second text replaces the first. The second
  // argument is the label that gives the notice its retry button.
  run("tvxDesktopNotice('first'); tvxDesktopNotice(" + json::dump(Json(hostile)) + ", 'again'); return 1");
  EXPECT_EQ(run("return document.querySelectorAll('#tvx-notice-box').length"), 1);
  EXPECT_EQ(run("return document.getElementById('tvx-notice-text').textContent"), hostile);
  run("document.getElementById('tvx-notice-retry').click(); return 1");
  // After one press the button is disabled and dimmed, so a second press cannot send another
  // retry.
  EXPECT_EQ(run("const b = document.getElementById('tvx-notice-retry'); return [b.disabled, b.style.opacity]"),
            (Json{true, "0.5"}));
  // An empty text is the signal to close the notice.
  run("tvxDesktopNotice(''); return 1");
  EXPECT_EQ(run("return !!document.getElementById('tvx-notice-box')"), false);

  run("tvxDesktopFailed(" + json::dump(Json(hostile)) + "); return 1");
  EXPECT_EQ(run("return document.getElementById('tvx-failed-text').textContent"), hostile);
  // Retry is a new click: without a saved password the app asks for one.
  run("document.getElementById('tvx-failed-retry').click(); return 1");
  waitFor("return !!document.getElementById('tvx-login') && !document.getElementById('tvx-failed')");
  // In JavaScript && gives its right side when the left is true, so the result is the number of
  // images, 0. Had the image's code run, the result would be false, which is not equal to 0.
  EXPECT_EQ(run("return window.ran === undefined && document.querySelectorAll('img').length"), 0);
}

TEST_F(PageScript, TheSettingsPanelShowsSavesAndReloadsInTheChosenLanguage) {
  openPage(Json::object(), [](const std::string& support) {
    // The general values and the PC's own differ on purpose: text size 125 against 150, window
    // against full screen. The panel must show the PC's. The slow line and the folders are stored
    // only in general and must still appear.
    Json stored = {{"fullscreen", false}, {"text_size", "125"}, {"slow_line", true}, {"folders", {"Downloads"}},
                   {"last_user", "anna"}, {"last_pc", "studio-pc"},
                   {"per_pc", {{"studio-pc", {{"text_size", "150"}, {"fullscreen", true},
                                              {"window", {{"X", 10}, {"Y", 20}, {"W", 1200}, {"H", 800}}},
                                              {"size_history", {{{"w", 1600}, {"h", 1000}, {"seconds", 7300},
                                                                 {"last", "2026-12-01"}}}}}}}}};
    ASSERT_TRUE(files::write(support + "/desktop.json", json::dump(stored)).ok());
  });
  run("document.getElementById('tvx-gear').click(); return 1");
  waitFor("return !!document.getElementById('tvx-ok')");
  EXPECT_EQ(run("return document.querySelector('input[name=mode]:checked').value"), "full") << "the PC's own value";
  EXPECT_EQ(run("return document.getElementById('tvx-size').value"), "150");
  EXPECT_EQ(run("return document.getElementById('tvx-slow').checked"), true);
  // Of the three folder boxes only the second, Downloads, was stored.
  EXPECT_EQ(run("return [...document.querySelectorAll('input[name=fold]')].map(c => c.checked)"),
            (Json{false, true, false}));
  // The first choice is the stored window, followed by the history: 7300 seconds are a little over
  // two hours and show as "2 h".
  EXPECT_EQ(run("return [...document.getElementById('tvx-win').options].map(o => o.textContent)"),
            (Json{"as it is now (1200x800)", "1600x1000 \u00b7 used 2 h"}));
  EXPECT_EQ(run("return document.querySelector('input[name=lang]:checked').value"), "auto");
  EXPECT_EQ(run("return !!document.getElementById('tvx-forget')"), false) << "no saved password";
  // Back saves nothing.
  const std::string before = *files::read(app_->supportDir() + "/desktop.json");
  run("document.getElementById('tvx-size').value = '300'; document.getElementById('tvx-cancel').click(); return 1");
  EXPECT_EQ(*files::read(app_->supportDir() + "/desktop.json"), before);

  run("document.getElementById('tvx-gear').click(); return 1");
  waitFor("return !!document.getElementById('tvx-ok')");
  // The size goes in as 1000 and is expected back as "500", the upper limit. The window choice "0"
  // is the first history entry.
  run("document.getElementById('tvx-size').value = '1000';"
      "document.getElementById('tvx-win').value = '0';"
      "document.querySelector('input[name=mode][value=window]').checked = true;"
      "document.querySelector('input[name=lang][value=it]').checked = true;"
      "document.getElementById('tvx-ok').click(); return 1");
  // The old page also has the settings button, so the address and the document's language are
  // checked with it; together they show that the new page is in place.
  waitFor("return location.search === '?lang=it' && document.documentElement.lang === 'it' && "
          "!!document.getElementById('tvx-gear')");
  Json s = settings();
  EXPECT_EQ(s["language"], "it");
  EXPECT_EQ(s["per_pc"]["studio-pc"]["text_size"], "500");
  EXPECT_EQ(s["per_pc"]["studio-pc"]["fullscreen"], false);
  // Choosing a size from the history replaces width and height and leaves the position at 10, 20.
  EXPECT_EQ(s["per_pc"]["studio-pc"]["window"], (Json{{"X", 10}, {"Y", 20}, {"W", 1600}, {"H", 1000}}));
  EXPECT_EQ(s["last_pc"], "studio-pc");
  EXPECT_EQ(run("return document.getElementById('tvx-gear').textContent"), "\u2699  " + text("settings"));
  EXPECT_NE(text("settings"), "Desktop settings") << "the page now speaks Italian";
  // Back to automatic: the bare path.
  run("document.getElementById('tvx-gear').click(); return 1");
  waitFor("return !!document.getElementById('tvx-ok')");
  run("document.querySelector('input[name=lang][value=auto]').checked = true;"
      "document.getElementById('tvx-ok').click(); return 1");
  // With the automatic choice the address loses its query and the page returns to English.
  waitFor("return location.search === '' && document.documentElement.lang === 'en'");
}

TEST_F(PageScript, ABusyPcShowsWhoIsWorkingAndTheRetryButtonInsists) {
  // The name comes from the PC, so it is treated as outside text: the notice must show the tags as
  // characters, and no bold element may appear.
  const std::string who = "<b>Bruno</b>\"'</script>\n";
  openPage({{"knock", {{"enter", false}, {"minutes", 2}, {"who", who}}}});
  // Calls the app directly with user and password, so no prompt is involved; the last argument
  // says not to keep the password.
  run("tavrixDesktopWith('anna', 'pw', false); return 1");
  waitFor("return !!document.getElementById('tvx-notice-retry')");
  EXPECT_EQ(run("return document.getElementById('tvx-notice-text').textContent"),
            who + " is working on STUDIO-PC: you will be let in in about 2 minutes. I will try again by myself.");
  EXPECT_EQ(run("return document.querySelectorAll('#tvx-notice-text b').length"), 0);
  EXPECT_EQ(run("return document.getElementById('tvx-notice-retry').textContent"), text("retry_now"));
  // The office is told to let the user in before the button is pressed, so the second knock
  // succeeds at once.
  ASSERT_TRUE(office_->admin("/_sim/pc", Json{{"name", "studio-pc"}, {"knock", {{"enter", true}}}}).ok());
  realClick("#tvx-notice-retry");
  // Waits for a notice that names the PC but has no retry button: the app has left the waiting
  // state and is going on with the launch.
  waitFor("return document.getElementById('tvx-notice-text') && "
          "document.getElementById('tvx-notice-text').textContent.indexOf('STUDIO-PC') >= 0 && "
          "!document.getElementById('tvx-notice-retry')");
  Json k = knocks();
  // Exactly two knocks: the first try and the pressed button. The wait was 2 minutes, so the app's
  // own next try is not expected among them. Only the second carries "insisti", which tells the PC
  // that the user insists.
  ASSERT_EQ(k.size(), 2u) << k;
  EXPECT_FALSE(k[0].contains("insisti"));
  EXPECT_EQ(k[1]["insisti"], true);
  EXPECT_NE(appLog().find(" is working on studio-pc: waiting 2 minutes"), std::string::npos);
  EXPECT_NE(appLog().find("desktop: knocking again on studio-pc now, insisting"), std::string::npos);
}

TEST_F(PageScript, ASlowKnockShowsTheKnockingNotice) {
  openPage({{"knock", {{"slow_ms", 2500}}}});
  // The notice may come and go between two looks at the page, so the page's function is wrapped to
  // record each text before passing it on.
  run("window.tvxShown = []; const real = window.tvxDesktopNotice;"
      "window.tvxDesktopNotice = (t, l) => { window.tvxShown.push(t); real(t, l); }; return 1");
  run("tavrixDesktopWith('anna', 'pw', false); return 1");
  // The first call shows the question and the second, with an empty text, removes it once the PC
  // has answered after 2500 ms.
  waitFor("return window.tvxShown.length >= 2", 30s);
  EXPECT_EQ(run("return window.tvxShown[0]"), "Asking who is at STUDIO-PC...");
  EXPECT_EQ(run("return window.tvxShown[1]"), "") << "let in: the notice goes";
}

TEST_F(PageScript, NoProperAnswerToTheKnockEntersAsBefore) {
  openPage();
  // Each row pairs a kind of bad answer with the reason expected in the log: an error status, a
  // body that is not JSON, JSON with a text where a boolean belongs, and a dropped connection. The
  // last reason stops at the colon because the system's own error text follows.
  const std::pair<Json, std::string> cases[] = {
      {{{"status", 404}}, "(the window answered Not Found)"},
      {{{"status", 200}, {"body", "<html>not json"}}, "(the knock answer is not JSON)"},
      {{{"body", "{\"entra\": \"no\"}"}}, "(the knock answer has a member of the wrong type)"},
      {{{"drop", true}}, "(Post \"http://127.0.0.1:8765/api/bussa\": "},
  };
  for (const auto& [knock, why] : cases) {
    ASSERT_TRUE(office_->admin("/_sim/pc", Json{{"name", "studio-pc"}, {"knock", knock}}).ok());
    // The log keeps the lines of earlier cases, so the reasons must differ from row to row for a
    // match to mean this case.
    const std::string line = "desktop: no answer to the knock on studio-pc " + why;
    bool seen = false;
    // A launch still running from the case before ignores the click: its client is ended first.
    for (int i = 0; i < 60 && !seen; i++) {
      // Each round ends the running client, asks for the desktop again and looks at the log half a
      // second later. The pauses alone allow 30 seconds over 60 rounds.
      killClients(app_->home());
      (void)app_->settle("tavrixDesktopWith('anna', 'pw', false)");
      std::this_thread::sleep_for(500ms);
      seen = appLog().find(line) != std::string::npos;
    }
    EXPECT_TRUE(seen) << line << "\n" << appLog();
  }
}

TEST_F(PageScript, APageWithoutTheDesktopButtonGetsOnlyTheVersion) {
  openPage();
  // The sign-in page and the choice page are built in: no desktop, no parla, no piede.
  run("tavrixChoosePage(); return 1");
  // The PC's page has a version label too, so the test also waits until the address no longer
  // begins with http, which means that the built-in page is showing.
  waitFor("return !!document.getElementById('tvx-ver') && location.href.indexOf('http') !== 0", 45s);
  // There is no `piede` to hold the version here, so it is placed at a fixed position in the
  // window instead.
  EXPECT_EQ(run("return [!!document.getElementById('tvx-gear'), !!document.getElementById('tvx-bar'), "
                "getComputedStyle(document.getElementById('tvx-ver')).position]"),
            (Json{false, false, "fixed"}));
}

}  // namespace
}  // namespace tvx::itest
