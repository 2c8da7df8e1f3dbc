// account.json may be truncated or edited by hand: any bytes must read as some account (signed
// out at worst), never crash, and what decodes must write back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "linkauth/account.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = tvx::linkauth::decodeAccount(text);
  auto again = tvx::linkauth::decodeAccount(tvx::linkauth::encodeAccount(decoded.account));
  if (!(again.account == decoded.account)) std::abort();
  return 0;
}
