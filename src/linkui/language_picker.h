#pragma once
// The language menu at the top right of the built-in pages.
#include <string>
#include <string_view>

#include "texts/texts.h"

namespace tvx::linkui {

// The select element `tvx-lang` and its script, to put right after a page's body begins;
// the option of the chosen language is selected, "auto" when none of the 17 is chosen.
std::string LanguagePicker(const texts::Texts& t, std::string_view chosen);

}  // namespace tvx::linkui
