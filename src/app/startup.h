#pragma once
#include <string>
#include <vector>

namespace tvx::app {

// The whole life of the program: the one-shot modes, or start-up, the event loop and shutdown.
// Answers the exit status.
int runMain(const std::vector<std::string>& args);

}  // namespace tvx::app
