#include <signal.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "app/context.h"
#include "app/connect.h"
#include "app/diagnostic_desktop.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "app/pc_choice.h"
#include "core/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "core/settings.h"
#include "core/task.h"
#include "core/text.h"
#include "platform/clipboard.h"
#include "platform/jpeg_file.h"
#include "platform/window_picture.h"

namespace tvx::embedded {
std::string_view logo_png();
}

namespace tvx::app {

using namespace std::chrono_literals;

namespace {

constexpr const char* kReadCheck = "type C:\\Users\\Public\\clipcheck.txt";
constexpr const char* kClearCheck = "del /q C:\\Users\\Public\\clipcheck.txt";

// What the test PC's Windows wrote into its check file, through the virtual-machine tool.
std::string onWindows(const std::string& command) {
  const auto s = settings();
  auto r = process::run({.argv = {s->vmTool, "exec", s->vmName, "cmd", "/c", command}, .errToOut = true}, 30s);
  return r ? r->out : r.error().text();
}

bool stillRunning(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

}  // namespace

int testPasteMode(const ModeArgs&) {
  enterTestMode(23389);
  const auto creds = credentialsFromFileOnly();
  if (!creds) return 1;
  const std::string folder = buildFolder();
  AppLogFile appLog(folder + "/testresize-app.log");
  const std::string png = folder + "/clip-test.png";
  const std::string jpg = folder + "/clip-test.jpg";
  (void)files::write(png, embedded::logo_png(), 0600);
  if (auto st = platform::writeJpegOf(png, jpg, 90); !st) {
    say("FAIL: JPEG di prova: {}", st.error().text());
    return 1;
  }
  platform::Clipboard clip;
  platform::tvx_clipboard_save(clip);

  const std::string pc = toLower(envText("TAVRIX_TEST_PC", settings()->testPC));
  if (auto up = connect(); !up) {
    say("FAIL connect: {}", up.error().text());
    platform::tvx_clipboard_restore(clip);
    return 1;
  }
  usePC(*app(), pc);
  (void)prepareDesktopSettings({200, 60, 1200, 800}, 100);
  DesktopLauncher launcher(testLaunchParts());

  struct Case {
    const char* label;
    std::function<bool()> put;
  };
  const Case cases[] = {
      {"immagine copiata come da Anteprima (PNG + TIFF)", [&] { return clip.putPngAndTiff(png); }},
      {"file JPEG copiato nel Finder", [&] { return clip.putFile(jpg); }},
  };
  bool failed = false;
  for (const Case& c : cases) {
    say("== {} ==", c.label);
    if (!c.put()) {
      say("FAIL: appunti del Mac non scritti");
      failed = true;
      continue;
    }
    say("appunti del Mac: {}", clip.types());
    (void)onWindows(kClearCheck);
    const pid_t pid = startTestDesktop(launcher, *creds, 60s);
    std::this_thread::sleep_for(3s);
    say("appunti del Mac con il desktop aperto: {}", clip.types());
    if (pid == 0) {
      say("FAIL: desktop non aperto");
      failed = true;
      (void)launcher.waitIdle(30s);
      continue;
    }
    // The photo shows what the session looked like while Windows was being asked.
    std::jthread photo([pid, folder](std::stop_token stop) {
      if (!sleepFor(stop, 30s)) return;
      const std::string path = fmt::format("{}/paste-shot-{}.png", folder, std::time(nullptr) % 1000);
      say("foto della finestra: {} {}", path, platform::tvx_capture_window(pid, path.c_str()) == 1);
    });
    const auto start = std::chrono::steady_clock::now();
    std::string seen;
    for (int i = 0; i < 90; ++i) {
      seen = trimSpace(onWindows(kReadCheck));
      if (seen.find(" IMAGE ") != std::string::npos) break;
      if (!stillRunning(launcher.desktopProcess())) {
        seen += " (desktop chiuso)";
        break;
      }
      std::this_thread::sleep_for(1s);
    }
    say("(dopo {:.0f} s)", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    say("Windows vede: {}", seen);
    if (seen.find("IMAGE") == std::string::npos || seen.find("NOIMAGE") != std::string::npos) failed = true;
    photo.request_stop();
    photo.join();

    stopClient(pid);
    bool ended = false;
    for (int i = 0; i < 10 && !ended; ++i) {
      std::this_thread::sleep_for(500ms);
      ended = launcher.desktopProcess() != pid;
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(1s);
    }
    (void)launcher.waitIdle(30s);
    say("registro appunti del desktop:");
    for (const std::string& line :
         linesContaining(files::read(supportDir() + "/desktop-test.log").valueOr(""), {"cliprdr"}, 25)) {
      say("{}", line);
    }
    std::this_thread::sleep_for(3s);
  }
  platform::tvx_clipboard_restore(clip);
  if (auto node = netNode()) node->close();
  if (failed) {
    say("RESULT: FAIL");
    return 1;
  }
  say("RESULT: OK");
  return 0;
}

}  // namespace tvx::app
