#include <chrono>
#include <iostream>
#include <thread>

#include "app/context.h"
#include "app/config.h"
#include "app/connect.h"
#include "app/pc_choice.h"
#include "app/diagnostic_desktop.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "app/diagnostic_samples.h"
#include "platform/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "linknet/line.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/window_picture.h"
#include "platform/windows.h"

namespace tvx::app {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeyR = 15;
constexpr int kKeyEscape = 53;

struct Variant {
  const char* label;
  int textSize;
  std::vector<std::string> extra;
};

// Milliseconds from the key to the first changed picture of the window; −1 after 4 s.
int sample(pid_t pid) {
  const std::uint64_t before = platform::tvx_capture_hash(pid);
  const auto start = Clock::now();
  platform::tvx_send_key(kKeyR, 1);
  int ms = -1;
  while (Clock::now() - start < 4s) {
    const std::uint64_t now = platform::tvx_capture_hash(pid);
    if (now != 0 && now != before) {
      ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      break;
    }
    std::this_thread::sleep_for(15ms);
  }
  std::this_thread::sleep_for(700ms);
  platform::tvx_send_key(kKeyEscape, 0);
  std::this_thread::sleep_for(900ms);
  return ms;
}

std::string cpuOf(pid_t pid) {
  auto r = process::run({.argv = {"ps", "-o", "%cpu=", "-p", std::to_string(pid)}, .err = process::Output::Null}, 10s);
  return r ? trimSpace(r->out) : std::string();
}

}  // namespace

int testLatencyMode(const ModeArgs&) {
  enterTestMode(23389);
  if (auto cfg = readConfig(); !cfg) {
    say("FAIL config: {}", cfg.error().text());
    return 1;
  }
  const std::string pc = toLower(envText("TAVRIX_TEST_PC", settings()->testPC));
  const TestCredentials creds = testCredentials(settings()->referencePC, std::cin);
  if (auto up = connect(); !up) {
    say("FAIL connect: {}", up.error().text());
    return 1;
  }
  usePC(*app(), pc);
  say("percorso: {}", linknet::PathTo(netNode(), pc));
  say("PC di prova: {}, utente {}, accessibilita' {}, scala schermo x{:.0f}", pc, creds.user,
      platform::tvx_ax_trusted(0) == 1, platform::screenScale());

  const Variant variants[] = {
      {"A: come adesso (200%, pixel pieni, H.264)", 200, {}},
      {"B: 200%, senza H.264 (RemoteFX progressivo)", 200, {"/gfx:AVC444:off,AVC420:off"}},
      {"C: 200%, rete 'lan' (niente risparmi di banda)", 200, {"/network:lan"}},
      {"D: 100%, pixel pieni (testo piccolo)", 100, {}},
  };
  DesktopLauncher launcher(testLaunchParts());
  for (const Variant& v : variants) {
    (void)prepareDesktopSettings({200, 60, 1500, 950}, v.textSize);
    launcher.setExtraArgs(v.extra);
    const pid_t pid = startTestDesktop(launcher, creds, 60s);
    std::this_thread::sleep_for(14s);
    if (pid == 0 || launcher.desktopProcess() != pid) {
      say("[{}] il desktop non e' partito", v.label);
      (void)launcher.waitIdle(30s);
      continue;
    }
    platform::tvx_activate(pid);
    std::this_thread::sleep_for(1500ms);
    std::vector<int> samples;
    for (int i = 0; i < 6; ++i) samples.push_back(sample(pid));
    say("[{}] ms: {} | mediana {} | cpu desktop {}%", v.label, samplesText(samples), medianMs(samples), cpuOf(pid));
    stopClient(pid);
    (void)launcher.waitIdle(30s);
    std::this_thread::sleep_for(5s);
  }
  say("RESULT: done");
  if (auto node = netNode()) node->close();
  return 0;
}

}  // namespace tvx::app
