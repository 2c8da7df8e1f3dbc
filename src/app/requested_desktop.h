#pragma once
#include <string>

namespace tvx::app {

// The PC named by --desktop: written once during start-up, before the connection flow starts.
void setRequestedDesktop(std::string pc);
std::string requestedDesktop();

}  // namespace tvx::app
