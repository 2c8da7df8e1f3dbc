#pragma once
// Text from outside that may not be UTF-8: repaired, not refused, the way a reader of JSON from
// other programs expects.
#include <cstddef>
#include <string>
#include <string_view>

namespace tvx {

// The text with every byte that does not belong to a UTF-8 character (a zero byte too) replaced
// by U+FFFD.
std::string validUtf8(std::string_view s);

// The number of characters in the text once repaired.
std::size_t utf8Length(std::string_view s);

}  // namespace tvx
