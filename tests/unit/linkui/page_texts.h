#pragma once
// The English texts as a page gets them, with the language and direction the page sets.
#include "texts/texts.h"

namespace tvx::linkui::testing {

inline texts::Texts english() {
  texts::Texts t = texts::table("en");
  t["lang"] = "en";
  t["dir"] = "ltr";
  return t;
}

}  // namespace tvx::linkui::testing
