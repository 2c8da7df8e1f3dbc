#include "core/base64.h"

#include <openssl/evp.h>

namespace tvx {

std::string base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; whole groups of three bytes encode independently.
  constexpr std::size_t chunk = 3 * 1024 * 1024;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    std::string_view part = bytes.substr(at, chunk);
    std::string buf((part.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                            reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(part.size()));
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace tvx
