#pragma once
// The per-PC icon: the app's icon with a round badge holding the PC's initial, and the smaller
// sizes of an icon set made from it.
#include <string>
#include <string_view>

#include "core/error.h"

namespace tvx::platform {

// Draws the `size` × `size` badged icon from the app icon at `appIcon` (an icon file or a PNG;
// when it cannot be read the badge stands on a transparent square) with `letter` in the badge,
// and writes it as PNG to `out`, replacing the file whole. 1 when written, else 0.
int tvx_desktop_icon(const char* appIcon, const char* letter, const char* out, int size);

// The PNG image scaled to `size` × `size`.
Result<std::string> scaledPng(std::string_view png, int size);

}  // namespace tvx::platform
