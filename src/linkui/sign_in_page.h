#pragma once
// The page shown while no account is signed in.
#include <string>
#include <string_view>

#include "texts/texts.h"

namespace tvx::linkui {

// A complete HTML document: the logo (PNG bytes) inline, the e-mail filled in and the notice
// under the button, both possibly empty; the language picker shows `chosen`.
std::string SignInPage(std::string_view logo, const texts::Texts& t, std::string_view version, std::string_view email,
                       std::string_view notice, std::string_view chosen);

}  // namespace tvx::linkui
