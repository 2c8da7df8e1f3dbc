#include "app/languages.h"

#include "app/desktop_settings.h"
#include "app/redraw.h"
#include "core/log.h"
#include "texts/texts.h"

namespace tvx::app {

void loadLanguages(texts::LanguageState& langs) {
  langs.setChosen(rawDesktopSettings().language);
  langs.setPageLang(texts::loadPageLang());
}

void setLanguage(const std::string& code) {
  DesktopSettings s = loadDesktopSettings();
  s.language = code;
  if (Status st = saveDesktopSettings(s, SavedBy::user); !st.ok()) logf("language: {}", st.error().text());
  drawAgain();
}

}  // namespace tvx::app
