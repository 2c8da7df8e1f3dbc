#pragma once
// Images embedded in built-in pages, so a page loads with no file or network access.
#include <string>
#include <string_view>

namespace tvx::linkui {

// "data:image/png;base64," and the encoding of the PNG file.
std::string LogoDataURL(std::string_view png);

}  // namespace tvx::linkui
