/*
 * Puts PNG bytes, unchecked, into a base64 data URL.
 */
#include "linkui/data_url.h"

#include "core/base64.h"

namespace tvx::linkui {

std::string LogoDataURL(std::string_view png) { return "data:image/png;base64," + base64Encode(png); }

}  // namespace tvx::linkui
