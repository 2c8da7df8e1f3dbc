/*
 * Turns the program's arguments into a start mode and options, looking at the first argument only.
 */
#include "app/command_line.h"

#include "core/text.h"

namespace tvx::app {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  std::string first = args.empty() ? "" : args[0];
  if (first == "--contract") {
    cl.mode = Mode::Contract;
  } else if (first == "--version") {
    // A bare --desktop fails the size test and starts the app normally; with " Office-7 " it gives
    // "office-7".
    cl.mode = Mode::Version;
  } else if (first == "--desktop" && args.size() >= 2) {
    cl.desktopPC = toLower(trimSpace(args[1]));
  } else if (first == "--test-choice") {
    cl.testChoice = true;
  } else if (first == "--automation") {
    cl.automation = true;
  }
  // Anything else, or nothing, starts the app normally.
  return cl;
}

}  // namespace tvx::app
