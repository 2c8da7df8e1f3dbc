#pragma once
#include <string>

#include "texts/language_state.h"

namespace tvx::app {

// Start-up: the chosen language from the desktop settings, the page language from its file.
void loadLanguages(texts::LanguageState& langs);

// The language picker's choice ("auto" or a code): saved in the settings, which makes it the
// chosen language; the remembered built-in page is drawn again in it. Runs on the window's thread.
void setLanguage(const std::string& code);

}  // namespace tvx::app
