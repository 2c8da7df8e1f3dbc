#include "app/pc_choice.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "app/connect.h"
#include "app/current_pc.h"
#include "app/desktop_settings.h"
#include "app/pc_page.h"
#include "app/redraw.h"
#include "app/signals.h"
#include "app/status_page.h"
#include "core/at_most.h"
#include "core/log.h"
#include "core/text.h"
#include "linknet/machines.h"
#include "linkui/choice_page.h"
#include "texts/texts.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

// PCs probed at once by `machines`.
constexpr std::size_t probeTasks = 32;

std::mutex mu;  // guards the values below; never held while probing
std::vector<linknet::Machine> latest;
std::vector<linknet::Machine> choiceList;
std::string selected;
ChoiceTiming timing;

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
} choice;

ChoiceTiming currentTiming() {
  std::lock_guard lock(mu);
  return timing;
}

void setSelected(std::string name) {
  std::lock_guard lock(mu);
  selected = std::move(name);
}

// False when a choice is already under way.
bool beginChoice(bool takeOver) {
  {
    std::lock_guard lock(mu);
    if (choice.running && !takeOver) return false;
    choice.running = true;
    choice.decided = false;
    choice.drawn = false;  // each choice starts from a page of its own
    ++choice.generation;
    selected.clear();
  }
  while (chosenPCQueue().tryTake()) {
  }
  return true;
}

void endChoice() {
  std::lock_guard lock(mu);
  choice.running = false;
  selected.clear();
}

bool choiceOpen(unsigned long generation) {
  return choice.running && !choice.decided && choice.generation == generation;
}

void drawChoice(platform::Window& w, unsigned long generation, const std::vector<linknet::Machine>& list,
                const std::string& sel) {
  std::string html = linkui::ChoicePage(logoDataURL(), list, currentPC(), sel, texts::All());
  std::string lang = texts::Lang();
  std::lock_guard lock(mu);
  if (!choiceOpen(generation)) return;
  bool onScreen = choice.drawn && choice.drawnSerial == w.pageSerial();
  if (onScreen && html == choice.drawnHtml) return;
  if (onScreen && lang == choice.drawnLang) {
    w.runScript("window.tvxChoiceUpdate&&window.tvxChoiceUpdate(" + jsString(html) + ")");
  } else {
    w.setHtml(html);
  }
  choice.drawnHtml = std::move(html);
  choice.drawnLang = std::move(lang);
  choice.drawnSerial = w.pageSerial();
  choice.drawn = true;
}

std::string runChoice(bool ask) {
  std::string lastPC = loadDesktopSettings().last_pc;
  std::string name;
  for (bool first = true;; first = false) {
    auto list = machines();
    if (first && !ask) {
      if (list.size() == 1) {
        name = list.front().Name;
        break;
      }
      bool listed = false;
      for (const auto& m : list) listed = listed || (!lastPC.empty() && m.Name == lastPC);
      if (listed) {
        name = lastPC;
        break;
      }
    }
    {
      std::lock_guard lock(mu);
      choiceList = list;
    }
    showChoice();
    auto chosen = chosenPCQueue().take(currentTiming().choiceRound);
    if (chosen && !chosen->empty()) {
      name = *chosen;
      break;
    }
  }
  endChoice();
  noRedraw();
  return name;
}

}  // namespace

void setChoiceTiming(ChoiceTiming t) {
  std::lock_guard lock(mu);
  timing = t;
}

std::vector<linknet::Machine> machines() {
  auto node = netNode();
  if (!node) return {};
  // The computer's own name, not the node's: an office PC of the same name is this computer.
  std::vector<linknet::Machine> list = linknet::Machines(node, computerHostName().value_or(""));
  // A few dozen PCs are probed at once, so an office's list costs about one probe's time and a
  // list of any length costs a bounded number of threads.
  std::vector<linknet::Machine> out = list;
  forEachAtMost(out.size(), probeTasks, [&](std::size_t i) {
    linknet::Machine& m = out[i];
    m.Online = linknet::ReachableFor(node, m.Name, 3389, 11s, 2s);
    if (m.Online) {
      auto who = linknet::WhoIsIn(node, m.Name, 3s);
      if (who.ok) {
        m.State = who.state;
        m.User = who.user;
      }
    }
  });
  return out;
}

void refreshMachines(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (netNode()) {
      auto list = machines();
      std::lock_guard lock(mu);
      latest = std::move(list);
    }
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, currentTiming().refreshEvery, [] { return false; });
  }
}

std::vector<linknet::Machine> machinesNow() {
  std::lock_guard lock(mu);
  return latest;
}

int machineCount() {
  std::lock_guard lock(mu);
  return static_cast<int>(latest.size());
}

void showChoice() {
  std::vector<linknet::Machine> list;
  std::string sel;
  unsigned long generation = 0;
  {
    std::lock_guard lock(mu);
    if (!choiceOpen(choice.generation)) return;
    list = choiceList;
    sel = selected;
    generation = choice.generation;
  }
  redraw([list, sel, generation](platform::Window& w) { drawChoice(w, generation, list, sel); });
}

std::string pickPC(bool ask) {
  beginChoice(true);
  return runChoice(ask);
}

void usePC(const std::string& name) {
  setCurrentPC(name);
  if (auto f = forwarder()) f->SetPC(name);
  DesktopSettings s = loadDesktopSettings();
  if (s.last_pc != name) {
    s.last_pc = name;
    (void)saveDesktopSettings(s);
  }
  logf("computer: {}", name);
}

void choosePC(const std::string& name) {
  std::string pc = toLower(trimSpace(name));
  if (!pc.empty()) {
    std::lock_guard lock(mu);
    if (choice.running) choice.decided = true;
  }
  chosenPCQueue().tryPut(pc);
}

void selectPC(const std::string& name) {
  {
    std::lock_guard lock(mu);
    // A page left on screen after its choice ended selects nothing.
    if (!choice.running || choice.decided) return;
  }
  setSelected(toLower(trimSpace(name)));
  showChoice();
}

void showConnectingTo(const std::string& pc) {
  showStatus([pc] { return htmlEscape(fillText(texts::text("connecting_to"), {toUpper(pc)})); });
}

void showChoiceOf(std::vector<linknet::Machine> list) {
  beginChoice(true);
  {
    std::lock_guard lock(mu);
    latest = list;
    choiceList = std::move(list);
  }
  showChoice();
}

void endShownChoice() {
  endChoice();
  noRedraw();
}

std::string selectedPC() {
  std::lock_guard lock(mu);
  return selected;
}

void choosePage() {
  // A second press while the choice runs joins it.
  if (!beginChoice(false)) return;
  try {
    std::thread([] {
      std::string pc = runChoice(true);
      usePC(pc);
      showConnectingTo(pc);
      showPage();
    }).detach();
  } catch (const std::system_error& e) {
    // The press is lost, not the button: the next one starts a choice again.
    endChoice();
    logf("computer: cannot start the choice: {}", e.what());
  }
}

}  // namespace tvx::app
