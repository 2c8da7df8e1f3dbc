// --test-signin: the sign-in page in the trial's window, a press of its button with a trial
// password, and the message the page shows for the service's answer.
#include <chrono>
#include <thread>

#include "app/bind.h"
#include "app/context.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "app/signin.h"
#include "app/version.h"
#include "app/window_trial.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/task.h"
#include "core/text.h"
#include "linkui/sign_in_page.h"
#include "texts/texts.h"

namespace tvx::embedded {
std::string_view logo_png();
}

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

// No account of the service has them: the service answers with a refusal, which the page shows.
constexpr std::string_view exampleEmail = "prova@studio.invalid";
constexpr std::string_view trialPassword = "prova-del-tasto";

// The message under the button and, while the button exists, its text.
constexpr std::string_view reportScript =
    "(function(){function r(){try{var e=document.getElementById('e'),b=document.getElementById('b');"
    "if(typeof window.tavrixTestReport!=='function'||(!e&&!b))return;"
    "var t=(e?e.textContent:'')+(b?' | '+b.textContent:'');"
    "Promise.resolve(window.tavrixTestReport(t)).catch(function(){});}catch(x){}}"
    "setInterval(r,250);})();";

bool showsMessage(const std::string& report) {
  return !trimSpace(report.substr(0, report.find(" | "))).empty();
}

}  // namespace

int testSignInMode(const ModeArgs&) {
  log::setOutput(stdout);
  if (std::string base = envText("TAVRIX_AUTH_SERVICE", ""); !base.empty()) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    BuildSettings s = *settings();
    s.authService = base;
    setSettings(std::move(s));
  }

  auto trial = WindowTrial::openOrSay({.kind = "signin", .label = "sign-in trial", .reportPrefix = "page:"});
  if (!trial) return 1;
  platform::Window& w = trial->window();
  if (envSet("TAVRIX_TEST_OLD_SYNC")) {
    // The older variant waits for the service on the window's thread.
    bindFn(w, "tavrixSignIn", [](std::string email, std::string password) { return signInNow(email, password); });
  } else {
    bindFn(w, "tavrixSignIn", [](std::string email, std::string password) { return signIn(email, password); });
    bindFn(w, "tavrixSignInResult", [] { return signInResult().toJson(); });
  }
  texts::LanguageState& langs = app()->languages;
  langs.setChosen(trialLanguage());
  w.addStartScript(langs.Script());
  w.addStartScript(std::string(reportScript));
  w.setHtml(linkui::SignInPage(embedded::logo_png(), langs.All(), kVersion, exampleEmail, "", langs.chosen()));

  std::jthread steps([&trial](std::stop_token stop) {
    for (int i = 0; i < 100 && trial->lastReport().empty(); i++) {
      if (!sleepFor(stop, 200ms)) return;
    }
    if (!sleepFor(stop, 1s)) return;
    say("click");
    platform::Window* win = &trial->window();
    win->dispatch([win] {
      win->runScript("(function(){var p=document.getElementById('p'),b=document.getElementById('b');"
                     "if(p)p.value=" + jsString(trialPassword) + ";if(b)b.click();})()");
    });
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
      if (showsMessage(trial->lastReport())) {
        if (!sleepFor(stop, 1s)) return;
        trial->finish("MESSAGE", 0);
        return;
      }
      if (!sleepFor(stop, 200ms)) return;
    }
    trial->finish("TIMEOUT", 0);
  });

  const int status = trial->run();
  steps.request_stop();
  steps.join();
  trial.reset();
  endTrialProcess(status);
}

}  // namespace tvx::app
