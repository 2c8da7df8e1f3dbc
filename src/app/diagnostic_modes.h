#pragma once
// The one-shot modes that the command line tests before the normal start, in the order of its
// table: the self tests of a build against the test office, with the in-place update among them.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::app {

// The whole command line after the program name; a mode reads its own extra arguments from it.
using ModeArgs = std::vector<std::string>;

struct DiagnosticMode {
  std::string_view flag;
  // Arguments after the flag that the mode needs; with fewer the row does not match.
  std::size_t needs = 0;
  // Runs the mode to its end and answers the exit status.
  int (*run)(const ModeArgs& args) = nullptr;
};

// Every row, in the order in which the first argument is tested.
std::span<const DiagnosticMode> diagnosticModes();

// The first row that `args` match, nullptr when none does (the app then starts normally).
const DiagnosticMode* matchDiagnosticMode(const ModeArgs& args);

// The modes, one file each.
int testUpdateMode(const ModeArgs& args);
int testSignInMode(const ModeArgs& args);
int testSlowPageMode(const ModeArgs& args);
int selfUpdateMode(const ModeArgs& args);
int testDesktopMode(const ModeArgs& args);
int axRequestMode(const ModeArgs& args);
int testWindowPositionMode(const ModeArgs& args);
int testPasteMode(const ModeArgs& args);
int testDockMode(const ModeArgs& args);
int shotMode(const ModeArgs& args);
int watchCornerMode(const ModeArgs& args);
int testGuardMode(const ModeArgs& args);
int testLatencyMode(const ModeArgs& args);
int testPathMode(const ModeArgs& args);
int testResizeMode(const ModeArgs& args);

}  // namespace tvx::app
