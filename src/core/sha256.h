#pragma once
// The SHA-256 of a text, as the lower-case hex that manifests and the update service print.
#include <string>
#include <string_view>

namespace tvx {

std::string sha256Hex(std::string_view data);

}  // namespace tvx
