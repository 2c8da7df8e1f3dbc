/*
 * Makes random secrets as lower-case hex, digests them with SHA-256, and compares two strings
 * without stopping at the first difference.
 */
#include "secrets.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace coordination {

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // The buffer holds raw bytes, and hex then doubles the length: 44 bytes become 88 characters.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return {};
  return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string digest(const std::string& s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), out, &len, EVP_sha256(), nullptr);
  return hex(out, len);
}

bool sameSecret(const std::string& a, const std::string& b) {
  std::size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() != b.size() ? 1U : 0U;
  for (std::size_t i = 0; i < n; i++) {
    // The shorter string reads as zero bytes past its end; the length bit in diff still keeps "a"
    // and "a\0" unequal.
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

}  // namespace coordination
