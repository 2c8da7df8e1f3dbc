#pragma once
// One request line of the dock socket and its answer.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace tvx::app {

// "desktop NAME" (fields split at runs of white space) answers "open PID" with the process id
// that `serve` gives for the lower-cased name; anything else, and a name that is not a PC name,
// "bad request". The answer has no newline.
std::string dockRequest(std::string_view line, const std::function<pid_t(const std::string& pc)>& serve);

}  // namespace tvx::app
