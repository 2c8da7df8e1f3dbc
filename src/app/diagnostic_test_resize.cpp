#include <cstdlib>
#include <thread>

#include "app/context.h"
#include "app/connect.h"
#include "app/pc_choice.h"
#include "app/diagnostic_desktop.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "app/window_access.h"
#include "core/files.h"
#include "platform/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/window_picture.h"

namespace tvx::app {

using namespace std::chrono_literals;

namespace {

bool near(const WindowSeen& w, int width, int height) {
  return w.ok && std::abs(w.w - width) <= 6 && std::abs(w.h - height) <= 6;
}

}  // namespace

int testResizeMode(const ModeArgs&) {
  enterTestMode(23389);
  const auto creds = credentialsFromFileOnly();
  if (!creds) return 1;
  const std::string folder = buildFolder();
  AppLogFile appLog(folder + "/testresize-app.log");
  const std::string pc = toLower(envText("TAVRIX_TEST_PC", settings()->testPC));
  const std::string size = std::to_string(envNumber("TAVRIX_TEST_SIZE", 200));
  if (auto up = connect(); !up) {
    say("FAIL connect: {}", up.error().text());
    return 1;
  }
  usePC(*app(), pc);
  (void)prepareDesktopSettings({200, 60, 1400, 900}, std::stoi(size));
  DesktopLauncher launcher(testLaunchParts());
  const pid_t pid = startTestDesktop(launcher, *creds, 60s);
  std::this_thread::sleep_for(14s);
  auto photo = [&](int n) {
    const std::string path = fmt::format("{}/.tavrix/build/test-resize-{}-{}.png", homeDir(), size, n);
    say("foto: {} {}", pid > 0 && platform::tvx_capture_window(pid, path.c_str()) == 1, path);
  };
  const WindowSeen first = desktopWindow(pid);
  say("aperto: pid {}, finestra ok={} {}x{} at {},{}", pid, first.ok, first.w, first.h, first.x, first.y);
  photo(1);
  if (pid == 0 || !first.ok) {
    say("RESULT: FAIL (desktop non aperto)");
    stopClient(launcher.desktopProcess());
    (void)launcher.waitIdle(10s);
    return 1;
  }
  platform::AxState ax;
  say("ridimensiono con l'Accessibilita': {}", resizeWindow(ax, pid, 1700, 1050));
  std::this_thread::sleep_for(8s);
  const pid_t afterPid = launcher.desktopProcess();
  const WindowSeen after = desktopWindow(afterPid);
  say("dopo: pid {} (prima {}), finestra ok={} {}x{} at {},{} (attesa {}x{})", afterPid, pid, after.ok, after.w, after.h,
      after.x, after.y, 1700, 1050);
  photo(2);
  say("ritocco: {}", resizeWindow(ax, afterPid, 1500, 950));
  std::this_thread::sleep_for(8s);
  const pid_t lastPid = launcher.desktopProcess();
  const WindowSeen last = desktopWindow(lastPid);
  say("dopo il ritocco: pid {}, finestra ok={} {}x{} at {},{} (attesa {}x{})", lastPid, last.ok, last.w, last.h, last.x,
      last.y, 1500, 950);
  photo(3);
  appLog.flush();
  for (const std::string& line : linesContaining(files::read(appLog.path()).valueOr(""), {"desktop args", "reopening"})) {
    say("registro: {}", withoutDateAndTime(line));
  }
  stopClient(lastPid);
  (void)launcher.waitIdle(10s);
  if (afterPid == pid && lastPid == pid && near(after, 1700, 1050) && near(last, 1500, 950)) {
    say("RESULT: OK");
    return 0;
  }
  say("RESULT: FAIL (il desktop si e' riaperto o la finestra non ha la misura chiesta)");
  return 1;
}

}  // namespace tvx::app
