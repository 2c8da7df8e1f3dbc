#include <signal.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "app/current_pc.h"
#include "app/diagnostic_desktop.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "core/files.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "platform/window_picture.h"
#include "platform/windows.h"

namespace tvx::app {

using namespace std::chrono_literals;

int testDesktopMode(const ModeArgs&) {
  enterTestMode(23389);
  const std::string host = envText("TAVRIX_TEST_HOST", "");
  if (host.empty()) {
    say("FAIL: set TAVRIX_TEST_HOST to the test PC (never the working PC)");
    return 1;
  }
  TestCredentials creds = credentialsFromLines(std::cin);
  if (creds.user.empty() || creds.password.empty()) {
    say("FAIL: user and password expected on stdin");
    return 1;
  }
  say("accessibility allowed: {}", platform::tvx_ax_trusted(0) == 1);
  const platform::ScreenRect screen = platform::mainScreen();
  say("screen: {}x{}  scale x{:.1f}", screen.W, screen.H, platform::screenScale());

  // A host reached directly has no PC name of the office.
  setCurrentPC("testpc");
  DesktopLauncher launcher(testLaunchParts());
  launcher.setDirectHost(host);
  const std::string folder = buildFolder();
  struct Case {
    const char* label;
    int textSize;
  };
  const Case cases[] = {{"finestra grande", 200}, {"finestra grande, 100%", 100}};
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    (void)prepareDesktopSettings({280, 39, 1770, 1065}, c.textSize);
    const pid_t pid = startTestDesktop(launcher, creds, 30s);
    std::this_thread::sleep_for(14s);
    const WindowSeen w = desktopWindow(pid);
    say("[{}] window: ok={} {}x{} at {},{}", c.label, w.ok, w.w, w.h, w.x, w.y);
    const std::string shot = fmt::format("{}/test-desktop-{}.png", folder, n);
    say("[{}] screenshot {}: {}", c.label, shot, pid > 0 && platform::tvx_capture_window(pid, shot.c_str()) == 1);
    if (pid > 0) ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(4s);
    (void)launcher.waitIdle(10s);
    if (auto log = files::read(supportDir() + "/desktop-test.log")) {
      (void)files::write(fmt::format("{}/test-desktop-{}.log", folder, n), *log, 0600);
    }
  }
  return 0;
}

}  // namespace tvx::app
