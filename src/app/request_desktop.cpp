#include "app/request_desktop.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "app/context.h"
#include "app/pc_choice.h"
#include "app/pc_page.h"
#include "core/log.h"
#include "core/text.h"

namespace tvx::app {

DesktopRequestParts defaultDesktopRequestParts(AppContext& ctx, std::function<pid_t()> desktopProcess) {
  DesktopRequestParts p;
  p.desktopProcess = std::move(desktopProcess);
  p.currentPC = [&ctx] { return ctx.currentPC.get(); };
  p.connected = [&ctx] { return ctx.net.node() != nullptr && ctx.window.exists(); };
  p.offerChoice = [&ctx](const std::string& pc) { return ctx.chosenPC.tryPut(pc); };
  p.usePC = [&ctx](const std::string& pc) { usePC(ctx, pc); };
  p.showConnecting = [&ctx](const std::string& pc) { showConnectingTo(ctx, pc); };
  p.showPage = [&ctx] {
    if (!ctx.tasks.start([&ctx](std::stop_token) { showPage(ctx); })) logf("dock: cannot show the page");
  };
  p.clickDesktop = [&ctx] {
    ctx.window.onWindow([](platform::Window& w) { w.runScript("window.tvxDesktopClick && window.tvxDesktopClick()"); });
  };
  p.ownProcess = ::getpid();
  return p;
}

DesktopRequests::DesktopRequests(DesktopRequestParts parts) : p_(std::move(parts)) {}

DesktopRequests::~DesktopRequests() { stop(); }

void DesktopRequests::stop() {
  // Set before the tasks are stopped, so a request that sees it starts no new one.
  stopped_ = true;
  tasks_.stopAll();
}

pid_t DesktopRequests::requestDesktop(const std::string& pc) {
  if (stopped_) return p_.ownProcess;
  if (pid_t running = p_.desktopProcess(); running != 0) {
    if (std::string current = p_.currentPC(); pc != current) {
      logf("dock: the desktop of {} was asked while the one of {} is open", toUpper(pc), toUpper(current));
    }
    return running;
  }
  if (!tasks_.start([this, pc](std::stop_token stop) { open(pc, stop); })) {
    logf("dock: cannot open the desktop of {}: no task to run it", toUpper(pc));
  }
  return p_.ownProcess;
}

// True when the full time passed, false when a stop was asked. The predicate is constantly false,
// so a spurious wake does not end the wait early.
bool DesktopRequests::pause(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

void DesktopRequests::open(const std::string& pc, std::stop_token stop) {
  const std::string PC = toUpper(pc);
  bool up = p_.connected();
  for (int i = 0; !up && i < p_.connectPolls; ++i) {
    if (!pause(p_.poll, stop)) return;
    up = p_.connected();
  }
  if (!up) {
    logf("dock: the desktop of {} was asked but the app is not connected", PC);
    return;
  }
  if (p_.currentPC().empty()) {
    if (!pause(p_.choiceGrace, stop)) return;
    if (p_.currentPC().empty()) {
      (void)p_.offerChoice(toLower(trimSpace(pc)));
      for (int i = 0; i < p_.choicePolls && p_.currentPC().empty(); ++i) {
        if (!pause(p_.poll, stop)) return;
      }
    }
  }
  if (p_.currentPC() != pc) {
    p_.usePC(pc);
    p_.showConnecting(pc);
    p_.showPage();
    if (!pause(p_.settle, stop)) return;
  }
  if (p_.desktopProcess() != 0) return;
  logf("dock: opening the desktop of {}", PC);
  p_.clickDesktop();
}

}  // namespace tvx::app
