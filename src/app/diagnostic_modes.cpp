#include "app/diagnostic_modes.h"

#include <array>

namespace tvx::app {
namespace {

constexpr std::array kModes = {
    DiagnosticMode{"--test-update", 0, testUpdateMode},
    DiagnosticMode{"--test-signin", 0, testSignInMode},
    DiagnosticMode{"--test-slowpage", 0, testSlowPageMode},
    DiagnosticMode{"--self-update", 0, selfUpdateMode},
    DiagnosticMode{"--test-desktop", 0, testDesktopMode},
    DiagnosticMode{"--ax-request", 0, axRequestMode},
    DiagnosticMode{"--test-window-position", 1, testWindowPositionMode},
    DiagnosticMode{"--test-paste", 0, testPasteMode},
    DiagnosticMode{"--test-dock", 0, testDockMode},
    DiagnosticMode{"--shot", 2, shotMode},
    DiagnosticMode{"--watch-corner", 1, watchCornerMode},
    DiagnosticMode{"--test-guard", 0, testGuardMode},
    DiagnosticMode{"--test-latency", 0, testLatencyMode},
    DiagnosticMode{"--test-path", 1, testPathMode},
    DiagnosticMode{"--test-resize", 0, testResizeMode},
};

}  // namespace

std::span<const DiagnosticMode> diagnosticModes() { return kModes; }

const DiagnosticMode* matchDiagnosticMode(const ModeArgs& args) {
  if (args.empty()) return nullptr;
  for (const DiagnosticMode& m : kModes) {
    if (args[0] == m.flag && args.size() > m.needs) return &m;
  }
  return nullptr;
}

}  // namespace tvx::app
