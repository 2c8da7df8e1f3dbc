/*
 * Checks the sign-in page first as markup and then as a running script. The SignInScript fixture
 * loads the page's scripts into an engine with the fake document, where stubs play the functions
 * of the app and timers run only on request. A test calls load, then submit, then either runs the
 * timers step by step or lets settle run them out. After that it compares the recorded calls, the
 * button and the message.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "fake_dom.h"
#include "linkui/sign_in_page.h"
#include "texts/language_state.h"
#include "markup.h"
#include "page_texts.h"
#include "script_env.h"

namespace tvx::linkui {
using namespace testing;

namespace {

// Used as the message shown when the page opens. A submit that really starts clears it, while one
// with an empty field leaves it standing, so it also tells these two apart.
const char* const notice = "You are no longer signed in to this studio. Sign in again, or ask your administrator.";

}  // namespace

TEST(SignInPage, FillsTheEmailAndCarriesTheNotice) {
  // The logo goes in as raw bytes: "Man" appears below as the base64 text "TWFu".
  std::string html = SignInPage("Man", english(), "26.016", "anna@studio.example", notice, "");
  EXPECT_EQ(html.rfind("<!DOCTYPE html><html lang=\"en\" dir=\"ltr\">", 0), 0u);
  EXPECT_NE(html.find("<title>TavrixLink</title>"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"data:image/png;base64,TWFu\" alt=\"Tavrix\">"), std::string::npos);

  std::string m = tagWithId(html, "m");
  EXPECT_EQ(attribute(m, "type"), "email");
  EXPECT_EQ(attribute(m, "autocomplete"), "username");
  EXPECT_EQ(attribute(m, "value"), "anna@studio.example");
  std::string p = tagWithId(html, "p");
  EXPECT_EQ(attribute(p, "type"), "password");
  EXPECT_EQ(attribute(p, "autocomplete"), "current-password");
  bool checked = false;
  attribute(tagWithId(html, "r"), "checked", &checked);
  EXPECT_TRUE(checked);
  EXPECT_EQ(attribute(tagWithId(html, "f"), "autocomplete"), "on");

  EXPECT_EQ(textOfId(html, "e"), notice);
  EXPECT_EQ(textOfId(html, "b"), "Sign in");
  EXPECT_EQ(textOfId(html, "v"), "TavrixLink 26.016");
  EXPECT_NE(html.find("<h1>Sign in to TavrixLink</h1>"), std::string::npos);
  EXPECT_NE(tagWithId(html, "tvx-lang"), "");

  // A later start of the same account: the e-mail without the notice.
  html = SignInPage("Man", english(), "26.016", "anna@studio.example", "", "");
  EXPECT_EQ(textOfId(html, "e"), "");
  EXPECT_EQ(attribute(tagWithId(html, "m"), "value"), "anna@studio.example");
}

TEST(SignInPage, OutsideTextsStayText) {
  texts::Texts t = english();
  t["acc_button"] = "Sign'in</script><b>";
  std::string html = SignInPage("", t, "<1>", "a\"onfocus=\"x@y", "<b>bad & worse</b>", "");
  // The value is compared in its escaped form. Left unescaped, the quote would end the attribute
  // and turn the rest of the e-mail into an onfocus attribute.
  EXPECT_EQ(attribute(tagWithId(html, "m"), "value"), "a&#34;onfocus=&#34;x@y");
  EXPECT_NE(html.find("<div id=\"e\">&lt;b&gt;bad &amp; worse&lt;/b&gt;</div>"), std::string::npos);
  EXPECT_NE(html.find("TavrixLink &lt;1&gt;"), std::string::npos);
  // Covers the whole page, so neither the button label nor the notice may bring in a real tag.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // The label in the script must not end the script element early.
  EXPECT_EQ(scripts(html).size(), 2u);
}

// Runs the page's scripts over the stand-in document, seeded from the page's own markup.
class SignInScript : public ::testing::Test {
 protected:
  // Puts a page into a fresh global object, so one test can load many pages in turn. The setup
  // comes after the fake document because it uses stub(), and before the page's scripts so that
  // they find the app's functions. The asserts leave only this helper on failure, not the calling
  // test.
  void load(const std::string& html, const std::string& setup) {
    js.reset();
    ASSERT_EQ(js.run(fakeDom), "");
    ASSERT_EQ(js.run(setup), "");
    bool checked = false;
    attribute(tagWithId(html, "r"), "checked", &checked);
    // dump() writes the text as a quoted JSON string, which serves as a script literal whatever
    // quotes or line breaks it holds. The fields must be filled before the scripts run, since the
    // initial focus depends on the e-mail.
    std::string seed = "els.m.value = " + nlohmann::json(decodeHtml(attribute(tagWithId(html, "m"), "value"))).dump() +
                       "; els.r.checked = " + (checked ? "true" : "false") +
                       "; els.e.textContent = " + nlohmann::json(textOfId(html, "e")).dump() +
                       "; els.b.textContent = " + nlohmann::json(textOfId(html, "b")).dump() + ";";
    ASSERT_EQ(js.run(seed), "");
    for (const auto& s : scripts(html)) ASSERT_EQ(js.run(s), "");
  }
  // Promise reactions that are already due have run when this returns, so a sign-in refused at
  // once is visible without running a timer.
  void submit(const std::string& email, const std::string& password) {
    std::string code = "els.m.value = " + nlohmann::json(email).dump() +
                       "; els.p.value = " + nlohmann::json(password).dump() + "; var ev = els.f.fire('submit');";
    ASSERT_EQ(js.run(code), "");
    // Expected for each submit, even with an empty field: otherwise the browser would send the
    // form itself and leave the page.
    EXPECT_EQ(js.value("ev.defaultPrevented"), true);
  }
  // Runs due timers until none is left, as the page would over time.
  void settle() {
    // runTimers takes the current list away before running it, so a timer set by a callback waits
    // for the next round. The limit of 20 rounds keeps a page that polls forever from hanging the
    // test; the check below then fails.
    for (int i = 0; i < 20 && js.value("timers.length") != 0; i++) ASSERT_EQ(js.run("runTimers()"), "");
    EXPECT_EQ(js.value("timers.length"), 0);
  }
  // Disabled flag and label are read together, in the form of the wantButton values, such as
  // [false,"Sign in"].
  nlohmann::json button() { return js.value("[els.b.disabled, els.b.textContent]"); }

  ScriptEnv js;
};

// The page was given an e-mail, so only the password is left to type.
TEST_F(SignInScript, FocusGoesToThePasswordWhenTheEmailIsFilled) {
  load(SignInPage("", english(), "1", "anna@studio.example", notice, ""), "");
  EXPECT_EQ(js.value("document.activeElement"), "p");
}

TEST_F(SignInScript, FocusGoesToTheEmailWhenItIsEmpty) {
  load(SignInPage("", english(), "1", "", "", ""), "");
  EXPECT_EQ(js.value("document.activeElement"), "m");
}

// Submitting makes the first call and sets one timer. The first round asks for the result, gets
// done: false and sets a new timer; the second gets done: true with an error, which is shown while
// the button comes back. That makes three calls in all and no timer left.
TEST_F(SignInScript, PollsEvery300msUntilDoneAndShowsTheError) {
  load(SignInPage("", english(), "1", "anna@studio.example", notice, ""),
       "var answers = [{done: false, result: ''}, {done: true, result: 'Wrong e-mail or password.'}];"
       "window.tavrixSignIn = stub('tavrixSignIn', function () { return Promise.resolve(''); });"
       "window.tavrixSignInResult = stub('tavrixSignInResult', function () { return Promise.resolve(answers.shift()); });");
  submit("anna@studio.example", "pw");
  EXPECT_EQ(js.value("calls"), nlohmann::json::parse(R"([["tavrixSignIn","anna@studio.example","pw"]])"));
  EXPECT_EQ(button(), nlohmann::json::parse(R"([true,"Signing in..."])"));
  // The old notice is gone as soon as the attempt starts, before any answer is in.
  EXPECT_EQ(js.value("els.e.textContent"), "");
  EXPECT_EQ(js.value("timers.map(function (t) { return t.ms; })"), nlohmann::json::parse("[300]"));

  ASSERT_EQ(js.run("runTimers()"), "");
  EXPECT_EQ(js.value("calls.length"), 2);
  EXPECT_EQ(button(), nlohmann::json::parse(R"([true,"Signing in..."])"));
  // Exactly one entry, so an unfinished poll sets one new timer and the polls don't pile up.
  EXPECT_EQ(js.value("timers.map(function (t) { return t.ms; })"), nlohmann::json::parse("[300]"));

  ASSERT_EQ(js.run("runTimers()"), "");
  EXPECT_EQ(js.value("calls.length"), 3);
  EXPECT_EQ(js.value("els.e.textContent"), "Wrong e-mail or password.");
  EXPECT_EQ(button(), nlohmann::json::parse(R"([false,"Sign in"])"));
  EXPECT_EQ(js.value("timers.length"), 0);
}

// The stubs answer partly with promises and partly with plain values, and the page has to take
// both. A finished sign-in with an empty result leaves the button disabled, since the app is about
// to replace the page; each failure enables it again.
TEST_F(SignInScript, OutcomesOfASubmit) {
  struct Case {
    const char* name;
    const char* setup;
    const char* email;
    const char* password;
    // The full list of calls as JSON, in order. An empty list means the page did not call the app
    // at all.
    const char* wantCalls;
    const char* wantButton;  // [disabled, label] once everything has settled
    // A "*" accepts any text that is not empty; everything else must match exactly.
    const char* wantMessage;
    // Expected only in the case with window.TavrixApp, where signIn also gets true as a third
    // argument after the password. The host's function is used there although the bound one exists
    // too.
    bool wantRow;            // the remember row is shown
  } cases[] = {
      {"empty password", "window.tavrixSignIn = stub('tavrixSignIn', '');", "a@b", "", "[]", R"([false,"Sign in"])",
       notice, false},
      {"empty e-mail", "window.tavrixSignIn = stub('tavrixSignIn', '');", "", "pw", "[]", R"([false,"Sign in"])", notice,
       false},
      {"refused at once", "window.tavrixSignIn = stub('tavrixSignIn', Promise.resolve('No internet'));"
       "window.tavrixSignInResult = stub('tavrixSignInResult', {done: true, result: ''});",
       "a@b", "pw", R"([["tavrixSignIn","a@b","pw"]])", R"([false,"Sign in"])", "No internet", false},
      {"signed in: the app replaces the page",
       "window.tavrixSignIn = stub('tavrixSignIn', Promise.resolve(''));"
       "window.tavrixSignInResult = stub('tavrixSignInResult', Promise.resolve({done: true, result: ''}));",
       "a@b", "pw", R"([["tavrixSignIn","a@b","pw"],["tavrixSignInResult"]])", R"([true,"Signing in..."])", "", false},
      {"rejected with an error", "window.tavrixSignIn = stub('tavrixSignIn', function () { return Promise.reject(new Error('bad args')); });",
       "a@b", "pw", R"([["tavrixSignIn","a@b","pw"]])", R"([false,"Sign in"])", "bad args", false},
      {"rejected with a text", "window.tavrixSignIn = stub('tavrixSignIn', function () { return Promise.reject('plain'); });",
       "a@b", "pw", R"([["tavrixSignIn","a@b","pw"]])", R"([false,"Sign in"])", "plain", false},
      {"poll rejected", "window.tavrixSignIn = stub('tavrixSignIn', '');"
       "window.tavrixSignInResult = stub('tavrixSignInResult', function () { return Promise.reject('gone'); });",
       "a@b", "pw", R"([["tavrixSignIn","a@b","pw"],["tavrixSignInResult"]])", R"([false,"Sign in"])", "gone", false},
      {"no bound function at all", "", "a@b", "pw", "[]", R"([false,"Sign in"])", "*", false},
      {"host app", "window.tavrixSignIn = stub('tavrixSignIn', '');"
       "window.TavrixApp = {signIn: stub('TavrixApp.signIn', 'Not in this studio')};",
       "a@b", "pw", R"([["TavrixApp.signIn","a@b","pw",true]])", R"([false,"Sign in"])", "Not in this studio", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(SignInPage("", english(), "1", "", notice, ""), c.setup);
    // Checked before the submit, so the row must already be visible once the page has loaded.
    EXPECT_EQ(js.value("els.rl.style.display === 'flex'"), c.wantRow);
    submit(c.email, c.password);
    // Polling outcomes appear only after the timers have run, so the checks have to wait for this.
    settle();
    EXPECT_EQ(js.value("calls"), nlohmann::json::parse(c.wantCalls));
    EXPECT_EQ(button(), nlohmann::json::parse(c.wantButton));
    if (std::string(c.wantMessage) == "*") {
      EXPECT_NE(js.value("els.e.textContent"), "");
    } else {
      EXPECT_EQ(js.value("els.e.textContent"), c.wantMessage);
    }
  }
}

// Quote, backslash, line break and closing script tag would each break a label placed in the
// script without escaping.
TEST_F(SignInScript, ButtonLabelsReachTheScriptAsTheyAre) {
  texts::Texts t = english();
  t["acc_button"] = "Sign'in</script>\\";
  t["acc_wait"] = "Wait\n'<";
  load(SignInPage("", t, "1", "", "", ""),
       "window.tavrixSignIn = stub('tavrixSignIn', '');"
       "window.tavrixSignInResult = stub('tavrixSignInResult', {done: true, result: 'no'});");
  submit("a@b", "pw");
  EXPECT_EQ(js.value("els.b.textContent"), "Wait\n'<");
  settle();
  // The waiting label had replaced the button's text, so this one was put back by the script after
  // the error "no" and shows that its own copy of the label is intact.
  EXPECT_EQ(js.value("els.b.textContent"), "Sign'in</script>\\");
}

TEST(SignInPageLayout, ArabicIsRightToLeft) {
  texts::LanguageState langs;
  langs.setChosen("ar");
  std::string html = SignInPage("", langs.All(), "1", "", "", langs.chosen());
  EXPECT_EQ(html.rfind("<!DOCTYPE html><html lang=\"ar\" dir=\"rtl\">", 0), 0u);
  // The expected title comes from the same Arabic table and is escaped in the same way, so the
  // test does not depend on its wording.
  EXPECT_NE(html.find(htmlEscape(texts::table("ar").at("acc_title"))), std::string::npos);
}

}  // namespace tvx::linkui
