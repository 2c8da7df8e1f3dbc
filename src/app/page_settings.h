#pragma once
// What a page may save as desktop settings: any page script can call the save, so every value
// is checked before it reaches the file or the desktop launch.
#include <string>

#include "app/desktop_settings.h"
#include "core/error.h"

namespace tvx::app {

// Fails with the first value out of bounds: a language that is not one of the app's (or
// "auto"), a folder that is not a visible folder inside `home`, a text size, window or size
// history out of range, a user name too long or holding control characters.
Status checkPageSettings(const DesktopSettings& s, const std::string& home);

}  // namespace tvx::app
