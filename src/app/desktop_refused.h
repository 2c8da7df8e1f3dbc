#pragma once
// Tells the page why a desktop did not open: the sign-in prompt again, or a failure box with retry.
#include <string>

#include "linknet/line.h"

namespace tvx::app {

void desktopRefused(int code, const std::string& user, bool failed, const linknet::Line& line);

}  // namespace tvx::app
