#pragma once
// The PC whose page and desktop the running app is on; empty while none is chosen.
#include <string>

namespace tvx::app {

std::string currentPC();
void setCurrentPC(std::string name);

}  // namespace tvx::app
