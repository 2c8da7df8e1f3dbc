/*
 * Wraps libsodium and the BLAKE2 library in the fixed sizes and layouts the protocol needs. The
 * hash functions build on each other: kdf chains hmac calls, and hmac is two calls of hash, while
 * mac uses BLAKE2s's own keyed mode instead. Key pairs, dh and randomBytes go through ensureSodium
 * first. The AEAD functions come in two pairs, one with a counter nonce and one with a 24-byte
 * nonce from the caller.
 */
#include "linknet/wireguard/crypto.h"

#include <blake2.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace tvx::linknet::wg {

namespace {

// libsodium must be initialised once before its generator is used; it is safe from any thread.
void ensureSodium() {
  // The static's initialiser runs once even when threads race here, and runs again on the next
  // call if it threw. sodium_init returns 1 when the library is already set up, so only a negative
  // result is a failure.
  static const bool ready = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    return true;
  }();
  static_cast<void>(ready);
}

// Counter 258 (0x0102) puts 2 in out[4] and 1 in out[5], with zeros elsewhere, whatever the
// machine's byte order.
void nonce12(std::uint64_t counter, std::uint8_t out[12]) {
  std::memset(out, 0, 4);
  for (int i = 0; i < 8; i++) out[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

}  // namespace

// The two parts are hashed as one run with no separator: "ab" and "c" give the same result as "a"
// and "bc". hmac relies on this to put its pad before the input.
Key hash(Bytes a, Bytes b) {
  blake2s_state s;
  blake2s_init(&s, 32);
  blake2s_update(&s, a.data(), a.size());
  blake2s_update(&s, b.data(), b.size());
  Key out{};
  blake2s_final(&s, out.data(), out.size());
  return out;
}

// The key may have at most 32 bytes, the limit of BLAKE2s. The output length enters the hash, so
// this is not the first half of a 32-byte digest.
Mac mac(Bytes key, Bytes input) {
  Mac out{};
  blake2s(out.data(), input.data(), key.data(), out.size(), input.size(), key.size());
  return out;
}

Key hmac(Bytes key, Bytes input) {
  // HMAC over BLAKE2s with its 64-byte block, as the protocol defines it.
  std::uint8_t block[64] = {};
  // A key longer than the block is hashed down to 32 bytes; a shorter one is padded with the zeros
  // already in the block.
  if (key.size() > sizeof block) {
    Key k = hash(key);
    std::memcpy(block, k.data(), k.size());
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  std::uint8_t pad[64];
  for (int i = 0; i < 64; i++) pad[i] = block[i] ^ 0x36;
  Key inner = hash(Bytes(pad, 64), input);
  for (int i = 0; i < 64; i++) pad[i] = block[i] ^ 0x5c;
  Key out = hash(Bytes(pad, 64), bytes(inner));
  wipe(block, sizeof block);
  wipe(pad, sizeof pad);
  wipe(inner.data(), inner.size());
  return out;
}

// The input is condensed into t0, then t1 = hmac(t0, 1), t2 = hmac(t0, t1 then 2) and t3 =
// hmac(t0, t2 then 3). The chaining key and input are read only in the first step, so an output
// may overwrite the chaining key.
void kdf(const Key& chainingKey, Bytes input, Key* out1, Key* out2, Key* out3) {
  Key t0 = hmac(bytes(chainingKey), input);
  std::uint8_t one = 1;
  Key t1 = hmac(bytes(t0), Bytes(&one, 1));
  // t2 is needed for out3 even when the caller does not ask for out2.
  if (out2 || out3) {
    std::uint8_t buf[33];
    std::memcpy(buf, t1.data(), 32);
    buf[32] = 2;
    Key t2 = hmac(bytes(t0), Bytes(buf, 33));
    if (out3) {
      std::memcpy(buf, t2.data(), 32);
      buf[32] = 3;
      *out3 = hmac(bytes(t0), Bytes(buf, 33));
    }
    if (out2) *out2 = t2;
    wipe(buf, sizeof buf);
    wipe(t2.data(), t2.size());
  }
  if (out1) *out1 = t1;
  wipe(t0.data(), t0.size());
  wipe(t1.data(), t1.size());
}

KeyPair generateKeyPair() {
  Key priv{};
  randomBytes(priv.data(), priv.size());
  return keyPairFrom(priv);
}

KeyPair keyPairFrom(const Key& privateKey) {
  KeyPair kp;
  kp.privateKey = privateKey;
  // Clamped as Curve25519 keys are, so the stored key is the one wg(8) would show.
  kp.privateKey[0] &= 248;
  // Clears the top bit and sets the one below it: 0xff becomes 0x7f and 0x00 becomes 0x40.
  kp.privateKey[31] = static_cast<std::uint8_t>((kp.privateKey[31] & 127) | 64);
  ensureSodium();
  crypto_scalarmult_base(kp.publicKey.data(), kp.privateKey.data());
  return kp;
}

// The caller must check the result before using `shared`.
bool dh(const Key& privateKey, const Key& publicKey, Key& shared) {
  ensureSodium();
  return crypto_scalarmult(shared.data(), privateKey.data(), publicKey.data()) == 0;
}

// The tag follows the ciphertext, so an empty plaintext still writes 16 bytes. The caller must
// never seal twice with the same key and counter.
void seal(const Key& key, std::uint64_t counter, Bytes plain, Bytes ad, std::uint8_t* out) {
  std::uint8_t n[12];
  nonce12(counter, n);
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out, &len, plain.data(), plain.size(), ad.data(), ad.size(), nullptr, n,
                                            key.data());
}

bool open(const Key& key, std::uint64_t counter, Bytes sealed, Bytes ad, std::uint8_t* out) {
  // Too short to hold a tag; exactly 16 bytes is a sealed empty plaintext.
  if (sealed.size() < aeadTag) return false;
  std::uint8_t n[12];
  nonce12(counter, n);
  unsigned long long len = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(out, &len, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                   ad.size(), n, key.data()) == 0;
}

// A 24-byte nonce is long enough to be drawn at random, as makeReply does, so no counter has to be
// kept.
void xseal(const Key& key, const std::uint8_t nonce[24], Bytes plain, Bytes ad, std::uint8_t* out) {
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, &len, plain.data(), plain.size(), ad.data(), ad.size(), nullptr,
                                             nonce, key.data());
}

bool xopen(const Key& key, const std::uint8_t nonce[24], Bytes sealed, Bytes ad, std::uint8_t* out) {
  if (sealed.size() < aeadTag) return false;
  unsigned long long len = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &len, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                    ad.size(), nonce, key.data()) == 0;
}

void randomBytes(std::uint8_t* out, std::size_t n) {
  ensureSodium();
  randombytes_buf(out, n);
}

bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) { return sodium_memcmp(a, b, n) == 0; }

// A plain memset on a buffer about to go out of scope could be optimised away; sodium_memzero is
// not.
void wipe(void* p, std::size_t n) { sodium_memzero(p, n); }

std::string keyToBase64(const Key& k) {
  // 45 characters: 44 of base64 and the terminating zero, where the conversion to std::string
  // stops.
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, k.data(), k.size(), sodium_base64_VARIANT_ORIGINAL);
  return out;
}

std::optional<Key> keyFromBase64(std::string_view text) {
  if (text.size() != 44) return std::nullopt;
  Key k{};
  std::size_t len = 0;
  const char* end = nullptr;
  // With `end` given, libsodium stops at a foreign character without failing, so the length and
  // end checks are what reject text that is only partly base64.
  if (sodium_base642bin(k.data(), k.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != 32 || end != text.data() + text.size()) {
    return std::nullopt;
  }
  // libsodium refuses stray bits after the last byte, so each key has one spelling.
  return k;
}

}  // namespace tvx::linknet::wg
