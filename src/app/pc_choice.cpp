#include "app/pc_choice.h"

#include <future>
#include <mutex>
#include <thread>

#include "app/connect.h"
#include "app/current_pc.h"
#include "app/desktop_settings.h"
#include "app/pc_page.h"
#include "app/redraw.h"
#include "app/signals.h"
#include "app/status_page.h"
#include "core/log.h"
#include "core/text.h"
#include "linknet/machines.h"
#include "linkui/choice_page.h"
#include "texts/texts.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

std::mutex mu;  // guards the values below; never held while probing
std::vector<linkui::Machine> latest;
std::vector<linkui::Machine> choiceList;
std::string selected;
ChoiceTiming timing;

ChoiceTiming currentTiming() {
  std::lock_guard lock(mu);
  return timing;
}

void setSelected(std::string name) {
  std::lock_guard lock(mu);
  selected = std::move(name);
}

}  // namespace

void setChoiceTiming(ChoiceTiming t) {
  std::lock_guard lock(mu);
  timing = t;
}

std::vector<linkui::Machine> machines() {
  auto node = netNode();
  if (!node) return {};
  std::vector<linkui::Machine> list = linknet::Machines(node, nodeHostName());
  // Every PC is probed at once on a task of its own, so the list costs one probe's time.
  std::vector<std::future<linkui::Machine>> probes;
  probes.reserve(list.size());
  for (const auto& m : list) {
    probes.push_back(std::async(std::launch::async, [node, m] {
      linkui::Machine out = m;
      out.Online = linknet::ReachableFor(node, m.Name, 3389, 11s, 2s);
      if (out.Online) {
        auto who = linknet::WhoIsIn(node, m.Name, 3s);
        if (who.ok) {
          out.State = who.state;
          out.User = who.user;
        }
      }
      return out;
    }));
  }
  std::vector<linkui::Machine> out;
  out.reserve(list.size());
  for (auto& p : probes) out.push_back(p.get());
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

std::vector<linkui::Machine> machinesNow() {
  std::lock_guard lock(mu);
  return latest;
}

int machineCount() {
  std::lock_guard lock(mu);
  return static_cast<int>(latest.size());
}

void showChoice() {
  std::vector<linkui::Machine> list;
  std::string sel;
  {
    std::lock_guard lock(mu);
    list = choiceList;
    sel = selected;
  }
  redraw([list, sel](platform::Window& w) {
    w.setHtml(linkui::ChoicePage(logoDataURL(), list, currentPC(), sel, texts::All()));
  });
}

std::string pickPC(bool ask) {
  std::string lastPC = loadDesktopSettings().last_pc;
  setSelected("");
  while (chosenPCQueue().tryTake()) {
  }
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
  setSelected("");
  noRedraw();
  return name;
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

void choosePC(const std::string& name) { chosenPCQueue().tryPut(toLower(trimSpace(name))); }

void selectPC(const std::string& name) {
  setSelected(toLower(trimSpace(name)));
  showChoice();
}

void choosePage() {
  std::thread([] {
    std::string pc = pickPC(true);
    usePC(pc);
    showStatus([pc] { return htmlEscape(fillText(texts::text("connecting_to"), {toUpper(pc)})); });
    showPage();
  }).detach();
}

}  // namespace tvx::app
