/*
 * Turns the raw arrays of vectors.h into the keys, byte vectors and handshake inputs that the
 * tests feed in and compare. The vectors supply the private static keys and keyPairFrom() the
 * public halves, so the Statics of the two sides fit each other.
 */
#pragma once
// The fixed inputs of the test vectors as the node's types.
#include <algorithm>
#include <vector>

#include "linknet/wireguard/crypto.h"
#include "linknet/wireguard/handshake.h"
#include "vectors.h"

namespace tvx::linknet::wg::testing {

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const std::uint8_t (&raw)[N]) {
  std::array<std::uint8_t, N> out{};
  std::copy(raw, raw + N, out.begin());
  return out;
}
// Taking the array by reference with its size makes a raw value of another length a compile error.
inline Key key(const std::uint8_t (&raw)[32]) { return fixed(raw); }
inline Mac key16(const std::uint8_t (&raw)[16]) { return fixed(raw); }

template <std::size_t N>
std::vector<std::uint8_t> vec(const std::uint8_t (&raw)[N]) {
  return std::vector<std::uint8_t>(raw, raw + N);
}

inline KeyPair initiatorKeys() { return keyPairFrom(key(vectors::initiatorStatic)); }
inline KeyPair responderKeys() { return keyPairFrom(key(vectors::responderStatic)); }

inline Statics initiatorStatics() {
  return Statics{initiatorKeys(), responderKeys().publicKey, key(vectors::presharedKey)};
}
inline Statics responderStatics() {
  return Statics{responderKeys(), initiatorKeys().publicKey, key(vectors::presharedKey)};
}

}  // namespace tvx::linknet::wg::testing
