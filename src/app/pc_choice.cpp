#include "app/pc_choice.h"

#include "app/connect.h"
#include "app/context.h"
#include "app/desktop_settings.h"
#include "app/pc_page.h"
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

// PCs probed at once by `probeMachines`.
constexpr std::size_t probeTasks = 32;

ChoiceTiming currentTiming(AppContext& ctx) {
  std::lock_guard lock(ctx.choice.mu);
  return ctx.choice.timing;
}

// False when a choice is already under way.
bool beginChoice(AppContext& ctx, bool takeOver) {
  {
    ChoiceState& c = ctx.choice;
    std::lock_guard lock(c.mu);
    if (c.run.running && !takeOver) return false;
    c.run.running = true;
    c.run.decided = false;
    c.run.drawn = false;  // each choice starts from a page of its own
    ++c.run.generation;
    c.selected.clear();
  }
  while (ctx.chosenPC.tryTake()) {
  }
  return true;
}

void endChoice(AppContext& ctx) {
  std::lock_guard lock(ctx.choice.mu);
  ctx.choice.run.running = false;
  ctx.choice.selected.clear();
}

bool choiceOpen(const ChoiceRun& run, unsigned long generation) {
  return run.running && !run.decided && run.generation == generation;
}

void drawChoice(AppContext& ctx, platform::Window& w, unsigned long generation,
                const std::vector<linknet::Machine>& list, const std::string& sel) {
  std::string html =
      linkui::ChoicePage(logoDataURL(), list, ctx.currentPC.get(), sel, ctx.languages.All(), ctx.languages.chosen());
  std::string lang = ctx.languages.Lang();
  std::lock_guard lock(ctx.choice.mu);
  ChoiceRun& run = ctx.choice.run;
  if (!choiceOpen(run, generation)) return;
  bool onScreen = run.drawn && run.drawnSerial == w.pageSerial();
  if (onScreen && html == run.drawnHtml) return;
  if (onScreen && lang == run.drawnLang) {
    w.runScript("window.tvxChoiceUpdate&&window.tvxChoiceUpdate(" + jsString(html) + ")");
  } else {
    w.setHtml(html);
  }
  run.drawnHtml = std::move(html);
  run.drawnLang = std::move(lang);
  run.drawnSerial = w.pageSerial();
  run.drawn = true;
}

std::vector<linknet::Machine> machinesOf(AppContext& ctx) {
  auto node = ctx.net.node();
  if (!node) return {};
  return ctx.outside.machines(node);
}

std::string runChoice(AppContext& ctx, bool ask) {
  std::string lastPC = loadDesktopSettings().last_pc;
  std::string name;
  for (bool first = true; !ctx.stopping(); first = false) {
    auto list = machinesOf(ctx);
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
      std::lock_guard lock(ctx.choice.mu);
      ctx.choice.choiceList = list;
    }
    showChoice(ctx);
    // A round ends when a name comes, the app quits, or the round's time is up.
    auto chosen = ctx.chosenPC.take(currentTiming(ctx).choiceRound);
    if (chosen && !chosen->empty()) {
      name = *chosen;
      break;
    }
  }
  endChoice(ctx);
  ctx.redraw.forget();
  return ctx.stopping() ? std::string() : name;
}

}  // namespace

void setChoiceTiming(AppContext& ctx, ChoiceTiming t) {
  std::lock_guard lock(ctx.choice.mu);
  ctx.choice.timing = t;
}

std::vector<linknet::Machine> probeMachines(const std::shared_ptr<linknet::Node>& node) {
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

void refreshMachines(AppContext& ctx) {
  while (!ctx.stopping()) {
    if (ctx.net.node()) {
      auto list = machinesOf(ctx);
      std::lock_guard lock(ctx.choice.mu);
      ctx.choice.latest = std::move(list);
    }
    // On the real clock whatever clock the flows run on: the refresh is no timed behaviour.
    if (!sleepFor(ctx.stopToken(), currentTiming(ctx).refreshEvery)) return;
  }
}

std::vector<linknet::Machine> machinesNow(AppContext& ctx) {
  std::lock_guard lock(ctx.choice.mu);
  return ctx.choice.latest;
}

int machineCount(AppContext& ctx) {
  std::lock_guard lock(ctx.choice.mu);
  return static_cast<int>(ctx.choice.latest.size());
}

void showChoice(AppContext& ctx) {
  std::vector<linknet::Machine> list;
  std::string sel;
  unsigned long generation = 0;
  {
    std::lock_guard lock(ctx.choice.mu);
    if (!choiceOpen(ctx.choice.run, ctx.choice.run.generation)) return;
    list = ctx.choice.choiceList;
    sel = ctx.choice.selected;
    generation = ctx.choice.run.generation;
  }
  // The drawing runs on the window's thread, which ends before the context goes.
  AppContext* c = &ctx;
  ctx.redraw.redraw(ctx.window, [c, list, sel, generation](platform::Window& w) {
    drawChoice(*c, w, generation, list, sel);
  });
}

std::string pickPC(AppContext& ctx, bool ask) {
  beginChoice(ctx, true);
  return runChoice(ctx, ask);
}

void usePC(AppContext& ctx, const std::string& name) {
  ctx.currentPC.set(name);
  if (auto f = ctx.net.forwarder()) f->SetPC(name);
  DesktopSettings s = loadDesktopSettings();
  if (s.last_pc != name) {
    s.last_pc = name;
    (void)saveDesktopSettings(s);
  }
  logf("computer: {}", name);
}

void choosePC(AppContext& ctx, const std::string& name) {
  std::string pc = toLower(trimSpace(name));
  if (!pc.empty()) {
    std::lock_guard lock(ctx.choice.mu);
    if (ctx.choice.run.running) ctx.choice.run.decided = true;
  }
  ctx.chosenPC.tryPut(pc);
}

void selectPC(AppContext& ctx, const std::string& name) {
  {
    std::lock_guard lock(ctx.choice.mu);
    // A page left on screen after its choice ended selects nothing.
    if (!ctx.choice.run.running || ctx.choice.run.decided) return;
    ctx.choice.selected = toLower(trimSpace(name));
  }
  showChoice(ctx);
}

void showConnectingTo(AppContext& ctx, const std::string& pc) {
  showStatus(ctx.window,
             [&langs = ctx.languages, pc] { return htmlEscape(fillText(langs.text("connecting_to"), {toUpper(pc)})); });
}

void showChoiceOf(AppContext& ctx, std::vector<linknet::Machine> list) {
  beginChoice(ctx, true);
  {
    std::lock_guard lock(ctx.choice.mu);
    ctx.choice.latest = list;
    ctx.choice.choiceList = std::move(list);
  }
  showChoice(ctx);
}

void endShownChoice(AppContext& ctx) {
  endChoice(ctx);
  ctx.redraw.forget();
}

std::string selectedPC(AppContext& ctx) {
  std::lock_guard lock(ctx.choice.mu);
  return ctx.choice.selected;
}

void showChoiceOf(std::vector<linknet::Machine> list) { showChoiceOf(*app(), std::move(list)); }
void endShownChoice() { endShownChoice(*app()); }
std::string selectedPC() { return selectedPC(*app()); }

void choosePage(AppContext& ctx) {
  // A second press while the choice runs joins it.
  if (!beginChoice(ctx, false)) return;
  bool started = ctx.tasks.start([&ctx](std::stop_token) {
    std::string pc = runChoice(ctx, true);
    if (pc.empty()) return;
    usePC(ctx, pc);
    showConnectingTo(ctx, pc);
    showPage(ctx);
  });
  if (!started) {
    // The press is lost, not the button: the next one starts a choice again.
    endChoice(ctx);
    logf("computer: cannot start the choice");
  }
}

}  // namespace tvx::app
