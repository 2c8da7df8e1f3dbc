#pragma once
#include <string_view>

namespace tvx::app {

// The one version constant of the app: printed, shown on every built-in page, sent to the service.
inline constexpr std::string_view kVersion = "26.016";
inline constexpr std::string_view kProductName = "TavrixLink";

}  // namespace tvx::app
