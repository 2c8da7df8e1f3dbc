#pragma once
// The scripts the app installs in every page after the texts globals: the click hook, then the
// page script (both under src/page/, embedded at build time).
#include <string_view>

namespace tvx::app {

std::string_view clickHookScript();
std::string_view pageScript();

}  // namespace tvx::app
