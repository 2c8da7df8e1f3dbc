/*
 * Hashes the text in one OpenSSL call and writes each digest byte as two hex digits, so 32 bytes
 * give 64 characters.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace tvx {

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  out.reserve(2 * len);
  for (unsigned i = 0; i < len; i++) fmt::format_to(std::back_inserter(out), "{:02x}", md[i]);
  return out;
}

}  // namespace tvx
