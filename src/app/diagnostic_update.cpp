// --test-update: the status page with the page script's update button, a click on it, and the
// update followed to its end: the app closing for the new version, a failure, or the time limit.
#include <chrono>
#include <mutex>
#include <thread>

#include "app/bind.h"
#include "app/context.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "app/page_scripts.h"
#include "app/status_page.h"
#include "app/update_install.h"
#include "app/version.h"
#include "app/window_trial.h"
#include "core/log.h"
#include "core/task.h"
#include "texts/texts.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

// The text of the update button, empty while there is none.
constexpr std::string_view reportScript =
    "(function(){function r(){try{if(typeof window.tavrixTestReport!=='function')return;"
    "var b=document.querySelector('.tvx-update');"
    "Promise.resolve(window.tavrixTestReport(b?b.textContent:'')).catch(function(){});}catch(x){}}"
    "setInterval(r,250);})();";

constexpr std::string_view pressButton =
    "(function(){var b=document.querySelector('.tvx-update');if(b)b.click();})()";

// The reason the blocking variant answered; it never reaches the update's status.
struct SyncFailure {
  std::mutex mu;
  std::string why;
  bool failed = false;
};

}  // namespace

int testUpdateMode(const ModeArgs&) {
  log::setOutput(stdout);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(envNumber("TAVRIX_TEST_SECONDS", 300));

  auto trial = WindowTrial::openOrSay({.kind = "update", .label = "update trial", .reportPrefix = "button:"});
  if (!trial) return 1;
  platform::Window& w = trial->window();

  AppUpdate update;
  // The update ends the process 1.5 s after the swap script started; the result comes first.
  update.beforeExit = [&trial] { trial->finish("CLOSING", 0); };
  auto syncFailure = std::make_shared<SyncFailure>();
  bindFn(w, "tavrixVersion", [] { return std::string(kVersion); });
  bindFn(w, "tavrixUpdateCheck", [&update] { return update.updateCheck(); });
  if (envSet("TAVRIX_TEST_OLD_SYNC")) {
    // The older variant runs the whole update on the window's thread.
    bindFn(w, "tavrixUpdate", [&update, syncFailure] {
      std::string why = update.selfUpdate();
      if (!why.empty()) {
        std::lock_guard lock(syncFailure->mu);
        syncFailure->why = why;
        syncFailure->failed = true;
      }
      return why;
    });
  } else {
    bindFn(w, "tavrixUpdate", [&update] { return update.startUpdate(); });
    bindFn(w, "tavrixUpdateState", [&update] { return linkupdate::toJson(update.updateState()); });
  }
  app()->languages.setChosen(trialLanguage());
  w.addStartScript(app()->languages.Script());
  w.addStartScript(std::string(pageScript()));
  w.addStartScript(std::string(reportScript));
  w.setHtml(statusPage(app()->languages.text("connecting")));

  std::jthread button([&trial](std::stop_token stop) {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (trial->lastReport().empty()) {
      if (std::chrono::steady_clock::now() >= until) {
        trial->finish("NO BUTTON", 1);
        return;
      }
      if (!sleepFor(stop, 200ms)) return;
    }
    if (!sleepFor(stop, 1s)) return;
    say("click");
    platform::Window* win = &trial->window();
    win->dispatch([win] { win->runScript(std::string(pressButton)); });
  });

  std::jthread status([&trial, &update, syncFailure, start, limit](std::stop_token stop) {
    while (!stop.stop_requested()) {
      linkupdate::Status s = update.updateState();
      std::string why = s.Why;
      bool failed = s.State == "failed";
      if (!failed) {
        std::lock_guard lock(syncFailure->mu);
        failed = syncFailure->failed;
        why = syncFailure->why;
      }
      if (failed) {
        if (!sleepFor(stop, 2s)) return;
        trial->finish("FAILED " + why, 0);
        return;
      }
      if (std::chrono::steady_clock::now() - start > limit) {
        trial->finish("TIMEOUT", 1);
        return;
      }
      if (!sleepFor(stop, 200ms)) return;
    }
  });

  const int st = trial->run();
  button.request_stop();
  status.request_stop();
  button.join();
  status.join();
  // The trial stays: the update's own exit task may still be finishing it.
  endTrialProcess(st);
}

}  // namespace tvx::app
