#pragma once
#include <string_view>

namespace tvx::app {

// The one version constant of the app: printed, shown on every built-in page, sent to the service.
// Defined in version.cpp alone, so a build of the next version differs in that one object.
extern const std::string_view kVersion;
inline constexpr std::string_view kProductName = "TavrixLink";

}  // namespace tvx::app
