// Set-Cookie headers come from whoever answers for the service, so no byte sequence may crash
// the reader, and a cookie it keeps must be one the next request can send back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "linkauth/cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> jar;
  tvx::linkauth::readSetCookie(header, jar);
  if (jar.size() > 1) std::abort();
  for (const auto& [name, value] : jar) {
    if (!tvx::linkauth::validCookieName(name)) std::abort();
    // What is kept needs no cleaning, apart from quotes around a blank or a comma.
    std::string clean = tvx::linkauth::cleanCookieValue(value);
    if (clean != value && clean != "\"" + value + "\"") std::abort();
  }
  return 0;
}
