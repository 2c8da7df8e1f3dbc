/*
 * Translates clipboard target names to pasteboard type names through a small fixed table.
 */
#include <array>
#include <utility>

#include "platform/clipboard.h"

namespace tvx::platform {

std::string_view pasteboardTypeOf(std::string_view target) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames = {{
      {"image/png", "public.png"},
      {"image/tiff", "public.tiff"},
      {"UTF8_STRING", "public.utf8-plain-text"},
      {"text/plain;charset=utf-8", "public.utf8-plain-text"},
      {"text/uri-list", "public.file-url"},
      {"x-special/gnome-copied-files", "public.file-url"},
      {"text/html", "public.html"},
  }};
  for (const auto& [x, mac] : kNames) {
    if (x == target) return mac;
  }
  // An unlisted name comes back as it is, still pointing into the caller's storage, so it lives no
  // longer than that.
  return target;
}

}  // namespace tvx::platform
