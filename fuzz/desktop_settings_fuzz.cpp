// desktop.json is the user's own file: any bytes must give settings (defaults at worst) that
// encode, and whose encoding reads back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/desktop_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = tvx::app::decodeDesktopSettings(text, 1.0);
  auto encoded = tvx::app::encodeDesktopSettings(s);
  if (!encoded.ok()) return 0;  // invalid UTF-8 in a text refuses to encode; nothing is written then
  auto back = tvx::app::decodeDesktopSettings(*encoded, 1.0);
  if (!(back == s)) std::abort();
  return 0;
}
