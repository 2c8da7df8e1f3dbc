#pragma once
// The per-PC launcher: the main program of each PC's own app. It asks the running TavrixLink
// over the dock socket to open its PC's desktop and brings the answered process to the front,
// or starts TavrixLink with the PC's name when nobody answers.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tvx::launcher {

// The answer line of the app to "desktop PC", without its newline; an error when the socket
// does not take the connection within `connectLimit` (the app is not running).
Result<std::string> askDock(const std::string& socketPath, const std::string& pc,
                            std::chrono::milliseconds connectLimit = std::chrono::seconds(2),
                            std::chrono::milliseconds answerLimit = std::chrono::seconds(5));

// The process id of an "open PID" answer, when it is greater than 0.
std::optional<pid_t> openAnswer(const std::string& line);

// The program that starts the app: the bundle named in `appPath` (trimmed), or the app's
// command on the path when it names none.
std::vector<std::string> appCommand(const std::string& appPathText, const std::string& pc);

// The whole program; answers the exit status.
int run(const std::vector<std::string>& args);

}  // namespace tvx::launcher
