#pragma once
// The text table of 17 languages, the language in force, and the texts globals of pages.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::texts {

struct Language {
  std::string code;
  std::string native;
};

// The 17 languages in the order of the picker.
const std::vector<Language>& languages();
bool isLanguage(std::string_view code);
// The 85 keys in the table's order.
const std::vector<std::string>& keys();

using Texts = std::map<std::string, std::string>;
// The English texts with the language's own laid over them (without `lang` and `dir`).
Texts table(std::string_view code);

// The process-wide chosen language ("", "auto" or a code) and page language.
void setChosen(std::string code);
std::string chosen();
void setPageLang(std::string code);
std::string pageLang();

// The language in force: chosen, then page, then the system's, then English.
std::string Lang();
// The texts of the language in force plus `lang` and `dir`.
Texts All();
// One text of the language in force; empty when the table lacks the key.
std::string text(const std::string& key);
// The script that sets TVX_TT, TVX_T, TVX_CHOSEN and TVX_LANGS.
std::string Script();

// The first preferred language of the desktop session, two lower-case letters, or empty.
std::string systemLang();
// Decides it from the environment values LANGUAGE, LC_ALL, LC_MESSAGES, LANG (in that order).
std::string systemLangFrom(const std::vector<std::string>& values);

std::string pageLangFile();
std::string loadPageLang();
void rememberPageLang(std::string_view code);

// The window installs Script again through this when the page language changes; unset while
// there is no window.
void setScriptInstaller(std::function<void(const std::string&)> install);
void installScript();

}  // namespace tvx::texts
