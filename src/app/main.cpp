/*
 * Sets up broken-pipe handling before anything else, then runs the app without the program name.
 */
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/broken_pipe.h"

int main(int argc, char** argv) {
  tvx::platform::ignoreBrokenPipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  return tvx::app::runMain(args);
}
