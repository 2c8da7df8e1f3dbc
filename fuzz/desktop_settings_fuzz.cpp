// desktop.json is the user's own file: any bytes must give settings (defaults at worst) that
// encode, and whose encoding reads back to settings of the same encoding. Encodings are
// compared, since the file cannot tell an empty list it leaves out from an absent one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/desktop_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = tvx::app::decodeDesktopSettings(text, 1.0);
  auto encoded = tvx::app::encodeDesktopSettings(s);
  if (!encoded.ok()) std::abort();  // the reader repairs bad UTF-8, so every result encodes
  auto again = tvx::app::encodeDesktopSettings(tvx::app::decodeDesktopSettings(*encoded, 1.0));
  if (!again.ok() || *again != *encoded) std::abort();
  return 0;
}
