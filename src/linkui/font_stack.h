#pragma once
// The font families of the built-in pages.
#include <string>
#include <string_view>

namespace tvx::linkui {

// The page's own families, then the monospaced CJK family that suits the language (Chinese,
// Japanese and Korean each have their own glyph shapes; the picker's native names need one of
// them in every language), then the generic monospace. Quoted with ', so it fits a style attribute.
std::string fontStack(std::string_view own, std::string_view lang);

}  // namespace tvx::linkui
