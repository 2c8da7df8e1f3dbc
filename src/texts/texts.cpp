#include "texts/texts.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tvx::embedded {
std::string_view texts_en();
std::string_view texts_zh();
std::string_view texts_es();
std::string_view texts_ar();
std::string_view texts_fr();
std::string_view texts_pt();
std::string_view texts_de();
std::string_view texts_ru();
std::string_view texts_ja();
std::string_view texts_tr();
std::string_view texts_ko();
std::string_view texts_it();
std::string_view texts_nl();
std::string_view texts_sv();
std::string_view texts_da();
std::string_view texts_fi();
std::string_view texts_no();
}  // namespace tvx::embedded

namespace tvx::texts {
namespace {

struct Table {
  std::vector<Language> langs;
  std::vector<std::string> keys;
  std::map<std::string, Texts> byCode;  // each already laid over English
};

const Table& theTable() {
  static const Table t = [] {
    Table t;
    struct Source {
      const char* code;
      const char* native;
      std::string_view (*data)();
    };
    // English has to stay first: `english` is empty until its turn, so a language placed before it
    // would get no fallback texts. languages() returns this same order.
    const Source sources[] = {
        {"en", "English", embedded::texts_en},       {"zh", "中文", embedded::texts_zh},
        {"es", "Español", embedded::texts_es},       {"ar", "العربية", embedded::texts_ar},
        {"fr", "Français", embedded::texts_fr},      {"pt", "Português", embedded::texts_pt},
        {"de", "Deutsch", embedded::texts_de},       {"ru", "Русский", embedded::texts_ru},
        {"ja", "日本語", embedded::texts_ja},        {"tr", "Türkçe", embedded::texts_tr},
        {"ko", "한국어", embedded::texts_ko},        {"it", "Italiano", embedded::texts_it},
        {"nl", "Nederlands", embedded::texts_nl},    {"sv", "Svenska", embedded::texts_sv},
        {"da", "Dansk", embedded::texts_da},         {"fi", "Suomi", embedded::texts_fi},
        {"no", "Norsk", embedded::texts_no},
    };
    Texts english;
    for (const auto& s : sources) {
      t.langs.push_back({s.code, s.native});
      // A table that does not parse to an object leaves `own` empty, so that language shows
      // English throughout.
      auto doc = json::parse(s.data());
      Texts own;
      if (doc && doc->is_object()) {
        for (auto it = doc->begin(); it != doc->end(); ++it) {
          if (!it.value().is_string()) continue;
          own[it.key()] = it.value().get<std::string>();
          // English alone defines the key list; a key found just in another language gets into
          // that language's map but not into keys().
          if (std::string_view(s.code) == "en") t.keys.push_back(it.key());
        }
      }
      if (std::string_view(s.code) == "en") english = own;
      Texts laid = english;
      for (auto& [k, v] : own) laid[k] = v;
      t.byCode[s.code] = std::move(laid);
    }
    return t;
  }();
  return t;
}

}  // namespace

const std::vector<Language>& languages() { return theTable().langs; }

bool isLanguage(std::string_view code) {
  for (const auto& l : languages()) {
    if (l.code == code) return true;
  }
  return false;
}

const std::vector<std::string>& keys() { return theTable().keys; }

Texts table(std::string_view code) {
  const auto& by = theTable().byCode;
  auto it = by.find(std::string(code));
  // Every source gets an entry in byCode, even one that fails to parse, so at() finds English for
  // an unknown code.
  return it != by.end() ? it->second : by.at("en");
}

std::string langOf(const std::string& chosen, const std::string& pageLang) {
  for (const std::string& c : {chosen, pageLang, systemLang()}) {
    if (isLanguage(c)) return c;
  }
  return "en";
}

Texts allOf(const std::string& code) {
  Texts t = table(code);
  t["lang"] = isLanguage(code) ? code : "en";
  t["dir"] = code == "ar" ? "rtl" : "ltr";
  return t;
}

std::string scriptOf(const std::string& code, const std::string& chosen) {
  json::Json tt = json::Json::object();
  for (const auto& l : languages()) {
    json::Json one = json::Json::object();
    for (const auto& [k, v] : table(l.code)) one[k] = v;
    tt[l.code] = std::move(one);
  }
  json::Json t = json::Json::object();
  for (const auto& [k, v] : allOf(code)) t[k] = v;
  json::Json langs = json::Json::array();
  for (const auto& l : languages()) langs.push_back({l.code, l.native});
  std::string c = chosen.empty() ? "auto" : chosen;
  return "window.TVX_TT = " + json::dump(tt) + "; window.TVX_T = " + json::dump(t) +
         "; window.TVX_CHOSEN = " + json::dump(json::Json(c)) + "; window.TVX_LANGS = " + json::dump(langs) + ";";
}

std::string systemLangFrom(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    std::string first = v.substr(0, v.find(':'));
    first = trimSpace(first);
    // A value that names no language lets the next one decide: "", "C.UTF-8", "", "sv_SE.UTF-8"
    // gives "sv".
    if (first.empty() || first == "C" || first == "POSIX" || first.rfind("C.", 0) == 0) continue;
    if (first.size() < 2) continue;
    return toLower(first.substr(0, 2));
  }
  return {};
}

std::string systemLang() {
  // The session's language list changes rarely; reading it once per run is enough.
  static const std::string lang = [] {
    std::vector<std::string> values;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(name);
      values.emplace_back(v ? v : "");
    }
    return systemLangFrom(values);
  }();
  return lang;
}

std::string pageLangFile() { return supportDir() + "/page-lang"; }

// Reads without applying: the result counts in Lang() once it is passed to setPageLang(). A failed
// read gives an empty string.
std::string loadPageLang() {
  auto content = files::read(pageLangFile());
  return content ? trimSpace(*content) : std::string();
}

bool pageLangCode(std::string_view code) {
  // Two letters, whatever their encoding takes: "é" is one letter in two bytes.
  std::string letters = validUtf8(std::string(code));
  auto count = std::count_if(letters.begin(), letters.end(), [](unsigned char b) { return (b & 0xC0) != 0x80; });
  return count == 2;
}

}  // namespace tvx::texts
