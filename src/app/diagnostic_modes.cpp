#include "app/diagnostic_modes.h"

#include <array>

namespace tvx::app {
namespace {

constexpr std::array kModes = {
    DiagnosticMode{"--self-update", 0, selfUpdateMode},
    DiagnosticMode{"--ax-request", 0, axRequestMode},
    DiagnosticMode{"--shot", 2, shotMode},
    DiagnosticMode{"--watch-corner", 1, watchCornerMode},
    DiagnosticMode{"--test-guard", 0, testGuardMode},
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
