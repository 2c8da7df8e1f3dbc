// Presence answers come from any PC of the office, so no byte sequence may crash the parser or
// let through a state it does not know.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "linknet/machines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto a = tvx::linknet::ParsePresence(bytes);
  if (a.ok) {
    const std::string& s = a.state;
    if (s != "away" && s != "locked" && s != "nobody" && s != "remote" && s != "console") std::abort();
  } else if (!a.state.empty() || !a.user.empty()) {
    std::abort();
  }
  return 0;
}
