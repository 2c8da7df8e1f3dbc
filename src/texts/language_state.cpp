#include "texts/language_state.h"

#include "core/files.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tvx::texts {

void LanguageState::setChosen(std::string code) {
  std::lock_guard lock(mu_);
  chosen_ = std::move(code);
}

std::string LanguageState::chosen() const {
  std::lock_guard lock(mu_);
  return chosen_;
}

void LanguageState::setPageLang(std::string code) {
  std::lock_guard lock(mu_);
  pageLang_ = std::move(code);
}

std::string LanguageState::pageLang() const {
  std::lock_guard lock(mu_);
  return pageLang_;
}

std::string LanguageState::Lang() const { return langOf(chosen(), pageLang()); }

Texts LanguageState::All() const { return allOf(Lang()); }

std::string LanguageState::text(const std::string& key) const {
  Texts t = All();
  auto it = t.find(key);
  return it != t.end() ? it->second : std::string();
}

std::string LanguageState::Script() const { return scriptOf(Lang(), chosen()); }

void LanguageState::rememberPageLang(std::string_view code) {
  std::string c = toLower(trimSpace(code));
  if (!pageLangCode(c) || c == pageLang()) return;
  setPageLang(c);
  (void)files::makeDirs(supportDir(), 0700);
  (void)files::write(pageLangFile(), c, 0600);
  installScript();
}

void LanguageState::setScriptInstaller(std::function<void(const std::string&)> install) {
  std::lock_guard lock(mu_);
  installer_ = std::move(install);
}

void LanguageState::installScript() {
  std::function<void(const std::string&)> f;
  {
    std::lock_guard lock(mu_);
    f = installer_;
  }
  if (f) f(Script());
}

}  // namespace tvx::texts
