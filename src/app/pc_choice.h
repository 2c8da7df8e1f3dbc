#pragma once
// The office PCs, the choice of one of them, and the current PC.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/pc_choice_state.h"
#include "linknet/node.h"
#include "linknet/machine.h"

namespace tvx::app {

class AppContext;

// Freshly probed office PCs of `node`: online means the desktop port answers; presence asked when
// online.
std::vector<linknet::Machine> probeMachines(const std::shared_ptr<linknet::Node>& node);
// Keeps the latest PC list fresh, every 10 s, until the app quits.
void refreshMachines(AppContext& ctx);
std::vector<linknet::Machine> machinesNow(AppContext& ctx);
int machineCount(AppContext& ctx);

// Answers the PC to use: at once when the choice is clear (unless `ask`), else through the
// choice page; empty when the app quits first.
std::string pickPC(AppContext& ctx, bool ask);
void usePC(AppContext& ctx, const std::string& name);

void choosePC(AppContext& ctx, const std::string& name);
void selectPC(AppContext& ctx, const std::string& name);
void showChoice(AppContext& ctx);
// Tells the user at once which PC the app is going to, while its page is awaited.
void showConnectingTo(AppContext& ctx, const std::string& pc);

// The choice page for `list`, taken as the office's PCs without probing them, open for a tap
// and a choice until `endShownChoice`; the choice trial drives it.
void showChoiceOf(AppContext& ctx, std::vector<linknet::Machine> list);
void endShownChoice(AppContext& ctx);
// The PC marked on the choice page, empty when none.
std::string selectedPC(AppContext& ctx);
// The same for the running app's choice.
void showChoiceOf(std::vector<linknet::Machine> list);
void endShownChoice();
std::string selectedPC();

// The "Other computer" button: the choice page on a task of its own, then that PC's page.
void choosePage(AppContext& ctx);

void setChoiceTiming(AppContext& ctx, ChoiceTiming t);

}  // namespace tvx::app
