#pragma once
// What the PC choice keeps between its rounds: the latest PC list, the list on the choice page,
// the selection, the timing, and the one choice that runs.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "linknet/machine.h"

namespace tvx::app {

// The waits of the choice, shortened only by tests.
struct ChoiceTiming {
  std::chrono::milliseconds choiceRound = std::chrono::seconds(5);
  std::chrono::milliseconds refreshEvery = std::chrono::seconds(10);
};

// One choice runs at a time; its page is drawn only while it runs and nothing was chosen yet,
// so a late drawing (a selection, a language change) never brings back a choice that ended.
struct ChoiceRun {
  bool running = false;
  bool decided = false;
  unsigned long generation = 0;
  // The page as last drawn: an unchanged one is not drawn again, a changed one is updated in
  // place, so the scroll position and the focus stay where the user left them.
  std::string drawnHtml;
  std::string drawnLang;
  unsigned long drawnSerial = 0;
  bool drawn = false;
};

struct ChoiceState {
  std::mutex mu;  // guards the values below; never held while probing
  std::vector<linknet::Machine> latest;
  std::vector<linknet::Machine> choiceList;
  std::string selected;
  ChoiceTiming timing;
  ChoiceRun run;
};

}  // namespace tvx::app
