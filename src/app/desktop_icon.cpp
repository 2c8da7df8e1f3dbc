/*
 * Passes the icon request to the platform layer and reports its result 1 as true.
 */
#include "platform/desktop_icon.h"
#include "app/desktop_bundle.h"

namespace tvx::app {

bool desktopIcon(const std::string& appIcon, const std::string& letter, const std::string& out, int size) {
  return platform::tvx_desktop_icon(appIcon.c_str(), letter.c_str(), out.c_str(), size) == 1;
}

}  // namespace tvx::app
