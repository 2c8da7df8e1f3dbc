/*
 * Repairs text through GLib and counts characters on the repaired copy, so replacement characters
 * are counted along with the good ones.
 */
#include "core/utf8.h"

#include <glib.h>

namespace tvx {

std::string validUtf8(std::string_view s) {
  if (s.empty()) return {};
  gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out = fixed ? fixed : "";
  g_free(fixed);
  return out;
}

std::size_t utf8Length(std::string_view s) {
  std::string v = validUtf8(s);
  return static_cast<std::size_t>(g_utf8_strlen(v.data(), static_cast<gssize>(v.size())));
}

}  // namespace tvx
