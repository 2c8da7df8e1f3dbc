#pragma once
// The text table of 17 languages, the language in force, and the texts globals of pages.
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
// The keys in the table's order.
const std::vector<std::string>& keys();

using Texts = std::map<std::string, std::string>;
// The English texts with the language's own laid over them (without `lang` and `dir`).
Texts table(std::string_view code);

// The language in force of these chosen and page languages: the chosen, then the page's, then
// the system's, then English.
std::string langOf(const std::string& chosen, const std::string& pageLang);
// The texts of a language plus `lang` and `dir`.
Texts allOf(const std::string& code);
// The script that sets TVX_TT, TVX_T (the texts of `code`), TVX_CHOSEN and TVX_LANGS.
std::string scriptOf(const std::string& code, const std::string& chosen);

// The first preferred language of the desktop session, two lower-case letters, or empty.
std::string systemLang();
// Decides it from the environment values LANGUAGE, LC_ALL, LC_MESSAGES, LANG (in that order).
std::string systemLangFrom(const std::vector<std::string>& values);

std::string pageLangFile();
std::string loadPageLang();
void rememberPageLang(std::string_view code);

// Whether a code that a page reports may be remembered as the page language: two letters.
bool pageLangCode(std::string_view code);

}  // namespace tvx::texts
