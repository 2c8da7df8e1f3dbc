#include "linkui/language_picker.h"

#include "core/text.h"
#include "linkui/lookup.h"

namespace tvx::linkui {
namespace {

void option(std::string& out, std::string_view value, std::string_view label, bool selected) {
  out += "<option value=\"" + htmlEscape(value) + "\"";
  if (selected) out += " selected";
  out += ">" + htmlEscape(label) + "</option>";
}

}  // namespace

std::string LanguagePicker(const texts::Texts& t, std::string_view chosen) {
  // An unknown or empty code falls back to "auto", so exactly one kind of choice is shown as
  // selected.
  std::string selected = texts::isLanguage(chosen) ? std::string(chosen) : "auto";
  // The script looks the element up as soon as it runs, so it has to come after the select.
  std::string out =
      "<select id=\"tvx-lang\" aria-label=\"" + htmlEscape(textOf(t, "language")) +
      // Without appearance:none the engine draws its own menu and drops the palette.
      "\" style=\"-webkit-appearance:none;appearance:none;position:fixed;top:10px;right:14px;z-index:5;max-width:calc(100vw - 28px);"
      "padding:6px 8px;border:1px solid #2A3F2D;border-radius:8px;background:#111812;color:#7FA67A;"
      "font-family:inherit;font-size:13px\">";
  option(out, "auto", textOf(t, "lang_auto"), selected == "auto");
  // Each language appears under its native name, so users can find theirs whatever language the
  // page is in.
  for (const auto& l : texts::languages()) option(out, l.code, l.native, selected == l.code);
  out += "</select>";
  // Hosts of the product's other apps offer TavrixApp; this app's window offers the bound function.
  out +=
      "<script>(function(){var s=document.getElementById('tvx-lang');"
      "s.addEventListener('change',function(){var v=s.value,a=window.TavrixApp;"
      "if(a&&typeof a.setLanguage==='function'){a.setLanguage(v);}"
      "else if(typeof window.tavrixSetLanguage==='function'){window.tavrixSetLanguage(v);}});})();</script>";
  return out;
}

}  // namespace tvx::linkui
