/*
 * Builds a font-family list in which any language but "ja" and "ko" gets the SC family.
 */
#include "linkui/font_stack.h"

namespace tvx::linkui {

std::string fontStack(std::string_view own, std::string_view lang) {
  std::string_view region = lang == "ja" ? "JP" : lang == "ko" ? "KR" : "SC";
  std::string out(own);
  if (!out.empty()) out += ",";
  out += "'Noto Sans Mono CJK ";
  out += region;
  out += "',monospace";
  return out;
}

}  // namespace tvx::linkui
