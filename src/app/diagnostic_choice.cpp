/*
 * Plays the user on the choice page: a task shows two PCs, clicks the second, checks that this
 * only marks it, clicks Next and compares the name that arrives on the choice queue. The verdict
 * goes to finish_, whose follow-up step closes the window, so that step is set before the task
 * starts. The destructor joins the task before anything it uses goes away.
 */
#include "app/diagnostic_choice.h"

#include <fmt/format.h>

#include "app/current_pc.h"
#include "app/diagnostic_output.h"
#include "core/settings.h"
#include "app/pc_choice.h"
#include "app/signals.h"
#include "app/window_handle.h"
#include "core/task.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

// The page's buttons in order: the two PCs, Next, Back.
void pressButton(int index) {
  // The doubled braces are fmt's escape for single ones. A button that is not there is skipped
  // silently, so the trial then fails at a later check.
  onWindow([index](platform::Window& w) {
    w.runScript(fmt::format("(function(){{var b=document.querySelectorAll('button')[{}];if(b)b.click();}})()", index));
  });
}

}  // namespace

ChoiceTrial::ChoiceTrial() {
  finish_.setAfter([] { onWindow([](platform::Window& w) { w.close(); }); });
  task_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ChoiceTrial::~ChoiceTrial() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
  // Comes after the join, as a task still running could show the choice again.
  endShownChoice();
}

int ChoiceTrial::status() {
  finish_.finish("FAIL (la finestra si e' chiusa prima della fine)", 1);
  return finish_.status();
}

void ChoiceTrial::run(std::stop_token stop) {
  if (!sleepFor(stop, 1500ms)) return;
  const std::string test = settings()->testPC;
  const std::string reference = settings()->referencePC;
  setCurrentPC(reference);
  // The test PC is second in the list, which makes it button 1 below; Next is button 2.
  showChoiceOf({{reference, true, "console", "Anna Rossi"}, {test, false, "", ""}});

  if (!sleepFor(stop, 2s)) return;
  pressButton(1);
  // A tap only marks the PC; a choice within these two seconds left without Next.
  if (auto early = chosenPCQueue().take(2s)) {
    finish_.finish("FAIL (e' partito al tocco, senza Avanti): " + *early, 1);
    return;
  }
  // The queue wait takes no stop token, so a stop during it is noticed only here.
  if (stop.stop_requested()) return;
  const std::string marked = selectedPC();
  say("scelto al tocco: {}", marked);
  if (marked != test) {
    finish_.finish("FAIL (il tocco ha segnato un altro PC)", 1);
    return;
  }

  pressButton(2);
  auto chosen = chosenPCQueue().take(5s);
  if (!chosen) {
    finish_.finish("FAIL (nessuna scelta arrivata da Avanti)", 1);
    return;
  }
  say("scelta ricevuta con Avanti: {}", *chosen);
  if (*chosen == test) {
    finish_.finish("OK", 0);
  } else {
    finish_.finish("FAIL (nome diverso)", 1);
  }
}

}  // namespace tvx::app
