#pragma once
// The legal text: our terms-of-service and licence agreement, then the licences of the
// open-source components that ship with the app. Both files are staged into the bundle's
// resources at build time.
#include <string>
#include <string_view>

#include "core/error.h"

namespace tvx::legal {

inline constexpr std::string_view kTermsFile = "terms.txt";
inline constexpr std::string_view kLicencesFile = "licences.txt";

// The legal text from the two files in `dir`: the agreement trimmed, three newlines, the
// licence list trimmed, one newline. A missing, unreadable or empty file is an error
// that names it: a bundle without its licences must not pass for a complete one.
Result<std::string> TextFrom(const std::string& dir);

// The legal text from the bundle's resources, as --contract prints it and pages show it.
Result<std::string> Text();

}  // namespace tvx::legal
