#pragma once
// The languages of one running app: the one the user chose, the one the PC's page was last seen
// in, and the window's way of installing the texts script again when they change.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "texts/texts.h"

namespace tvx::texts {

class LanguageState {
 public:
  // The chosen language ("", "auto" or a code) and the page language.
  void setChosen(std::string code);
  std::string chosen() const;
  void setPageLang(std::string code);
  std::string pageLang() const;

  // The language in force: chosen, then page, then the system's, then English.
  std::string Lang() const;
  // The texts of the language in force plus `lang` and `dir`.
  Texts All() const;
  // One text of the language in force; empty when the table lacks the key.
  std::string text(const std::string& key) const;
  // The script that sets TVX_TT, TVX_T, TVX_CHOSEN and TVX_LANGS.
  std::string Script() const;

  // A new page language, two letters, is kept in its file and the texts script installed again.
  void rememberPageLang(std::string_view code);

  // The window installs Script again through this when the page language changes; unset while
  // there is no window.
  void setScriptInstaller(std::function<void(const std::string&)> install);
  void installScript();

 private:
  mutable std::mutex mu_;
  std::string chosen_;
  std::string pageLang_;
  std::function<void(const std::string&)> installer_;
};

}  // namespace tvx::texts
