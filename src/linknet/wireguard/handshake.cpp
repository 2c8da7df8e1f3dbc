/*
 * Runs both sides of a two-message key exchange over a shared running transcript. The initiator
 * calls createInitiation and later consumeResponse on the same HandshakeState; the responder calls
 * consumeInitiation and then createResponse. Each step folds public bytes into st.hash and shared
 * secrets into st.chainingKey, and every sealed field is bound to the hash so far. The two sides
 * must therefore mix the same values in the same order, or the next open fails. The last chaining
 * key yields the two transport keys.
 */
#include "linknet/wireguard/handshake.h"

#include <cstring>

namespace tvx::linknet::wg {

namespace {

constexpr const char* construction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr const char* identifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";

// The chaining key and hash every handshake starts from, mixed with the responder's key.
void start(const Key& responderPublic, HandshakeState& st) {
  // Both sides must begin with the responder's public key: createInitiation passes the peer's,
  // consumeInitiation its own. With any other key the hashes differ and the first sealed field
  // does not open.
  st.chainingKey = hash(bytes(construction));
  st.hash = hash(bytes(st.chainingKey), bytes(identifier));
  st.hash = hash(bytes(st.hash), bytes(responderPublic));
}

void mixHash(HandshakeState& st, Bytes data) { st.hash = hash(bytes(st.hash), data); }

// Chains a shared secret in and gives the key for the next field; false on a zero secret.
bool mixDh(HandshakeState& st, const Key& priv, const Key& pub, Key* key) {
  Key shared{};
  // On failure the chaining key is left as it was. A null key is passed by the response steps,
  // which need the secret chained in but seal nothing with it.
  if (!dh(priv, pub, shared)) return false;
  kdf(st.chainingKey, bytes(shared), &st.chainingKey, key);
  wipe(shared.data(), shared.size());
  return true;
}

}  // namespace

Timestamp tai64n(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // The label is Unix seconds plus 2^62 + 10, so second 0 becomes the bytes 40 00 00 00 00 00 00
  // 0a.
  std::uint64_t secs = 0x400000000000000aULL + static_cast<std::uint64_t>(ns / 1000000000);
  auto nanos = static_cast<std::uint32_t>(ns % 1000000000);
  Timestamp out{};
  // Big-endian order makes a plain byte-by-byte comparison of two timestamps agree with their
  // order in time.
  for (int i = 0; i < 8; i++) out[i] = static_cast<std::uint8_t>(secs >> (56 - 8 * i));
  for (int i = 0; i < 4; i++) out[8 + i] = static_cast<std::uint8_t>(nanos >> (24 - 8 * i));
  return out;
}

std::optional<Initiation> createInitiation(const Statics& s, const KeyPair& ephemeral, std::uint32_t localIndex,
                                           const Timestamp& now, HandshakeState& st) {
  Initiation m{};
  m[0] = static_cast<std::uint8_t>(MessageType::initiation);
  writeLe32(&m[initiation::sender], localIndex);
  start(s.peerPublic, st);
  // Kept because consumeResponse needs this private key again for its first shared secret.
  st.localEphemeral = ephemeral.privateKey;
  st.localIndex = localIndex;
  std::memcpy(&m[initiation::ephemeral], ephemeral.publicKey.data(), 32);
  kdf(st.chainingKey, bytes(ephemeral.publicKey), &st.chainingKey);
  mixHash(st, bytes(ephemeral.publicKey));
  Key k{};
  if (!mixDh(st, ephemeral.privateKey, s.peerPublic, &k)) return std::nullopt;
  // The nonce can be 0 each time because k is derived anew before the next seal. The hash is used
  // as it stands before this ciphertext is mixed in, just as the receiver has it when opening.
  seal(k, 0, bytes(s.local.publicKey), bytes(st.hash), &m[initiation::encryptedStatic]);
  mixHash(st, Bytes(&m[initiation::encryptedStatic], 32 + aeadTag));
  if (!mixDh(st, s.local.privateKey, s.peerPublic, &k)) return std::nullopt;
  seal(k, 0, Bytes(now.data(), now.size()), bytes(st.hash), &m[initiation::encryptedTimestamp]);
  mixHash(st, Bytes(&m[initiation::encryptedTimestamp], 12 + aeadTag));
  wipe(k.data(), k.size());
  return m;
}

std::optional<ReceivedInitiation> consumeInitiation(const KeyPair& local, Bytes m, HandshakeState& st) {
  if (classify(m) != MessageType::initiation) return std::nullopt;
  // From here st is overwritten before anything has been authenticated, so after an empty result
  // its contents must not be used for a response.
  start(local.publicKey, st);
  std::memcpy(st.remoteEphemeral.data(), &m[initiation::ephemeral], 32);
  st.remoteIndex = readLe32(&m[initiation::sender]);
  kdf(st.chainingKey, bytes(st.remoteEphemeral), &st.chainingKey);
  mixHash(st, bytes(st.remoteEphemeral));
  Key k{};
  if (!mixDh(st, local.privateKey, st.remoteEphemeral, &k)) return std::nullopt;
  ReceivedInitiation got;
  if (!open(k, 0, m.subspan(initiation::encryptedStatic, 32 + aeadTag), bytes(st.hash), got.peerPublic.data())) {
    return std::nullopt;
  }
  mixHash(st, m.subspan(initiation::encryptedStatic, 32 + aeadTag));
  // The sender's static key is known only once the first field has opened. This secret needs the
  // matching private key, so a timestamp that opens shows the sender holds it.
  if (!mixDh(st, local.privateKey, got.peerPublic, &k)) return std::nullopt;
  if (!open(k, 0, m.subspan(initiation::encryptedTimestamp, 12 + aeadTag), bytes(st.hash), got.timestamp.data())) {
    return std::nullopt;
  }
  mixHash(st, m.subspan(initiation::encryptedTimestamp, 12 + aeadTag));
  wipe(k.data(), k.size());
  return got;
}

std::optional<Response> createResponse(const Statics& s, const KeyPair& ephemeral, std::uint32_t localIndex,
                                       HandshakeState& st, TransportKeys& keys) {
  Response m{};
  m[0] = static_cast<std::uint8_t>(MessageType::response);
  writeLe32(&m[response::sender], localIndex);
  writeLe32(&m[response::receiver], st.remoteIndex);
  st.localIndex = localIndex;
  std::memcpy(&m[response::ephemeral], ephemeral.publicKey.data(), 32);
  kdf(st.chainingKey, bytes(ephemeral.publicKey), &st.chainingKey);
  mixHash(st, bytes(ephemeral.publicKey));
  // First ephemeral with ephemeral, then our ephemeral with the initiator's static key;
  // consumeResponse reaches the same two secrets from its own private halves, in this order.
  if (!mixDh(st, ephemeral.privateKey, st.remoteEphemeral, nullptr)) return std::nullopt;
  if (!mixDh(st, ephemeral.privateKey, s.peerPublic, nullptr)) return std::nullopt;
  Key tau{}, k{};
  kdf(st.chainingKey, bytes(s.presharedKey), &st.chainingKey, &tau, &k);
  mixHash(st, bytes(tau));
  seal(k, 0, {}, bytes(st.hash), &m[response::encryptedNothing]);
  mixHash(st, Bytes(&m[response::encryptedNothing], aeadTag));
  keys.initiator = false;
  keys.localIndex = localIndex;
  keys.remoteIndex = st.remoteIndex;
  // The first output is the initiator's sending key, so here it is the receiving one;
  // consumeResponse names them the other way round.
  kdf(st.chainingKey, {}, &keys.receive, &keys.send);
  wipe(tau.data(), 32);
  wipe(k.data(), 32);
  return m;
}

std::optional<TransportKeys> consumeResponse(const Statics& s, Bytes m, HandshakeState& st) {
  // classify comes first because it proves the size that the index read relies on.
  if (classify(m) != MessageType::response || readLe32(&m[response::receiver]) != st.localIndex) return std::nullopt;
  // Worked on a copy, so a forged response leaves the handshake able to take the real one.
  HandshakeState w = st;
  std::memcpy(w.remoteEphemeral.data(), &m[response::ephemeral], 32);
  kdf(w.chainingKey, bytes(w.remoteEphemeral), &w.chainingKey);
  mixHash(w, bytes(w.remoteEphemeral));
  if (!mixDh(w, w.localEphemeral, w.remoteEphemeral, nullptr)) return std::nullopt;
  if (!mixDh(w, s.local.privateKey, w.remoteEphemeral, nullptr)) return std::nullopt;
  Key tau{}, k{};
  kdf(w.chainingKey, bytes(s.presharedKey), &w.chainingKey, &tau, &k);
  mixHash(w, bytes(tau));
  std::uint8_t nothing[1];
  bool good = open(k, 0, m.subspan(response::encryptedNothing, aeadTag), bytes(w.hash), nothing);
  wipe(tau.data(), 32);
  wipe(k.data(), 32);
  if (!good) return std::nullopt;
  TransportKeys keys;
  keys.initiator = true;
  keys.localIndex = w.localIndex;
  keys.remoteIndex = readLe32(&m[response::sender]);
  kdf(w.chainingKey, {}, &keys.send, &keys.receive);
  return keys;
}

}  // namespace tvx::linknet::wg
