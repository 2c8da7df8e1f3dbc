#pragma once
// The primitives of the WireGuard protocol: BLAKE2s hashing, its HMAC and key derivation,
// X25519 and the two ChaCha20-Poly1305 constructions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvx::linknet::wg {

using Key = std::array<std::uint8_t, 32>;
using Mac = std::array<std::uint8_t, 16>;
using Bytes = std::span<const std::uint8_t>;
inline constexpr std::size_t aeadTag = 16;

Key hash(Bytes a, Bytes b = {});
Mac mac(Bytes key, Bytes input);
Key hmac(Bytes key, Bytes input);
// KDF_n of the protocol: n keys chained from the chaining key and the input.
void kdf(const Key& chainingKey, Bytes input, Key* out1, Key* out2 = nullptr, Key* out3 = nullptr);

struct KeyPair {
  Key privateKey{};
  Key publicKey{};
};
KeyPair generateKeyPair();
KeyPair keyPairFrom(const Key& privateKey);
// False for a public key whose shared secret would be all zeros.
bool dh(const Key& privateKey, const Key& publicKey, Key& shared);

// ChaCha20-Poly1305 with the protocol's nonce: four zero bytes and the little-endian counter.
// `out` holds plain.size() + aeadTag bytes.
void seal(const Key& key, std::uint64_t counter, Bytes plain, Bytes ad, std::uint8_t* out);
// `out` holds sealed.size() - aeadTag bytes; false when the tag does not match.
bool open(const Key& key, std::uint64_t counter, Bytes sealed, Bytes ad, std::uint8_t* out);
void xseal(const Key& key, const std::uint8_t nonce[24], Bytes plain, Bytes ad, std::uint8_t* out);
bool xopen(const Key& key, const std::uint8_t nonce[24], Bytes sealed, Bytes ad, std::uint8_t* out);

void randomBytes(std::uint8_t* out, std::size_t n);
// Compares in time that does not depend on where the bytes differ.
bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
// Clears a secret so it does not outlive its use in memory.
void wipe(void* p, std::size_t n);

// Keys as wg(8) writes them: standard base64 of 32 bytes.
std::string keyToBase64(const Key& k);
std::optional<Key> keyFromBase64(std::string_view text);

inline Bytes bytes(const Key& k) { return Bytes(k.data(), k.size()); }
inline Bytes bytes(std::string_view s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

}  // namespace tvx::linknet::wg
