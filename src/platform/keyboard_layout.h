#pragma once
// The keyboard layout in force on this computer, by its human-readable description.
#include <optional>
#include <string>
#include <string_view>

namespace tvx::platform {

// The description of the layout now selected, such as "French (Switzerland)"; nothing when the
// system cannot tell (no display, no keyboard extension).
std::optional<std::string> keyboardLayoutName();

// The description of a layout, or of its variant when one is named, in the text of an XKB rules
// file such as evdev.xml; empty when the file does not list it.
std::string xkbDescription(std::string_view rulesXml, const std::string& layout, const std::string& variant);

}  // namespace tvx::platform
