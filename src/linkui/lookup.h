#pragma once
// Reading one text of a given table; pages are drawn from the texts they were handed.
#include <string>

#include "texts/texts.h"

namespace tvx::linkui {

// The text of `key`, empty when the table lacks it.
inline const std::string& textOf(const texts::Texts& t, const std::string& key) {
  static const std::string none;
  auto it = t.find(key);
  return it != t.end() ? it->second : none;
}

}  // namespace tvx::linkui
