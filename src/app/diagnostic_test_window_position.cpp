#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/context.h"
#include "app/config.h"
#include "app/connect.h"
#include "app/current_pc.h"
#include "app/pc_choice.h"
#include "app/diagnostic_desktop.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "core/text.h"
#include "platform/windows.h"

namespace tvx::app {

using namespace std::chrono_literals;

int testWindowPositionMode(const ModeArgs& args) {
  enterTestMode(33389);
  if (auto cfg = readConfig(); !cfg) {
    say("FAIL config: {}", cfg.error().text());
    return 1;
  }
  const std::string pc = args[1];
  const TestCredentials creds = testCredentials(toLower(pc), std::cin);
  if (creds.user.empty() || creds.password.empty()) {
    say("FAIL: niente credenziali per {}", pc);
    return 1;
  }
  DesktopLauncher launcher(testLaunchParts());
  // An address is reached as it is; a name is a PC of the office, through the private network.
  if (pc.find('.') != std::string::npos) {
    launcher.setDirectHost(pc);
    setCurrentPC("testpc");
  } else {
    if (auto up = connect(); !up) {
      say("FAIL connect: {}", up.error().text());
      return 1;
    }
    usePC(*app(), toLower(pc));
  }
  const Placement saved = loadDesktopSettings().window;
  say("posizione salvata (attesa): {},{}  misura {}x{}", saved.X, saved.Y, saved.W, saved.H);
  say("accessibilita' (deve essere false, non la chiediamo): {}", platform::tvx_ax_trusted(0) == 1);

  const pid_t pid = startTestDesktop(launcher, creds, 60s);
  const bool sizeKnown = saved.W > 200 && saved.H > 150;
  for (int second = 1; second <= 30; ++second) {
    std::this_thread::sleep_for(1s);
    const WindowSeen w = desktopWindow(launcher.desktopProcess() ? launcher.desktopProcess() : pid);
    if (!w.ok) continue;
    const bool sized = sizeKnown && std::llabs(w.w - saved.W) <= 60 && std::llabs(w.h - saved.H) <= 60;
    if (!sized && second < 26) continue;
    say("finestra: {}x{} a {},{}", w.w, w.h, w.x, w.y);
    const long long dx = w.x - saved.X, dy = w.y - saved.Y;
    if (!sizeKnown || std::llabs(dx) > 10 || std::llabs(dy) > 10) {
      say("DIFFERENZA posizione: scarto {},{} punti", dx, dy);
    } else {
      say("OK: aperta alla posizione salvata, senza Accessibilita'");
    }
    stopClient(launcher.desktopProcess());
    (void)launcher.waitIdle(10s);
    return 0;
  }
  say("FAIL: la finestra non e' comparsa");
  stopClient(launcher.desktopProcess());
  (void)launcher.waitIdle(10s);
  return 1;
}

}  // namespace tvx::app
