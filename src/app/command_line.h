#pragma once
// The tests of the command line around the one-shot modes (those are in diagnostic_modes.h),
// in their order; the first that matches decides.
#include <string>
#include <vector>

namespace tvx::app {

enum class Mode {
  Contract,  // print the legal text
  Version,   // print the version
  App,       // start the app
};

struct CommandLine {
  Mode mode = Mode::App;
  // Set by `--desktop NAME`: the trimmed, lower-cased PC whose desktop to open once connected.
  std::string desktopPC;
  // `--test-choice`: the choice-page check runs instead of the connection flow.
  bool testChoice = false;
  // The documented switch that lets WebKitWebDriver drive the window.
  bool automation = false;
};

// `args` are the arguments after the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace tvx::app
