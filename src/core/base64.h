#pragma once
#include <string>
#include <string_view>

namespace tvx {

// Standard base64 with padding, as data URLs need it.
std::string base64Encode(std::string_view bytes);

}  // namespace tvx
