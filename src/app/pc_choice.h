#pragma once
// The office PCs, the choice of one of them, and the current PC.
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "linknet/machine.h"

namespace tvx::app {

// Freshly probed office PCs: online means the desktop port answers; presence asked when online.
std::vector<linknet::Machine> machines();
// Keeps the latest PC list fresh, every 10 s, until `stop`.
void refreshMachines(std::stop_token stop);
std::vector<linknet::Machine> machinesNow();
int machineCount();

// Answers the PC to use: at once when the choice is clear (unless `ask`), else through the
// choice page.
std::string pickPC(bool ask);
void usePC(const std::string& name);

void choosePC(const std::string& name);
void selectPC(const std::string& name);
void showChoice();
// Tells the user at once which PC the app is going to, while its page is awaited.
void showConnectingTo(const std::string& pc);

// The choice page for `list`, taken as the office's PCs without probing them, open for a tap
// and a choice until `endShownChoice`; the choice trial drives it.
void showChoiceOf(std::vector<linknet::Machine> list);
void endShownChoice();
// The PC marked on the choice page, empty when none.
std::string selectedPC();

// The "Other computer" button: the choice page on a task of its own, then that PC's page.
void choosePage();

// The waits of the choice, shortened only by tests.
struct ChoiceTiming {
  std::chrono::milliseconds choiceRound = std::chrono::seconds(5);
  std::chrono::milliseconds refreshEvery = std::chrono::seconds(10);
};
void setChoiceTiming(ChoiceTiming t);

}  // namespace tvx::app
