#pragma once
// Random secrets and their digests for the office's servers.
#include <cstddef>
#include <string>

namespace coordination {

std::string hex(const unsigned char* p, std::size_t n);
// Empty when the system has no randomness to give.
std::string randomHex(std::size_t bytes);
// Secrets are kept as their digest, so the server's memory never holds one that works.
std::string digest(const std::string& s);
// Equal length and bytes, in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);

}  // namespace coordination
