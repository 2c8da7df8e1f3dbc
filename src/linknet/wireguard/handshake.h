#pragma once
// The Noise_IKpsk2 handshake of WireGuard: the initiator's first message, the responder's answer
// and the transport keys both derive from them. Ephemeral keys, indices and time come from the
// caller, so a handshake can be replayed exactly in tests.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "linknet/wireguard/crypto.h"
#include "linknet/wireguard/messages.h"

namespace tvx::linknet::wg {

using Timestamp = std::array<std::uint8_t, 12>;
// TAI64N of a wall-clock time, as the initiation carries it.
Timestamp tai64n(std::chrono::system_clock::time_point t);

struct Statics {
  KeyPair local;
  Key peerPublic{};
  Key presharedKey{};  // all zeros when the peers share none
};

// What one side remembers between the two messages.
struct HandshakeState {
  Key chainingKey{};
  Key hash{};
  Key localEphemeral{};  // private
  Key remoteEphemeral{};
  std::uint32_t localIndex = 0;
  std::uint32_t remoteIndex = 0;
  ~HandshakeState() {
    wipe(chainingKey.data(), 32);
    wipe(localEphemeral.data(), 32);
  }
};

struct TransportKeys {
  Key send{};
  Key receive{};
  std::uint32_t localIndex = 0;
  std::uint32_t remoteIndex = 0;
  bool initiator = false;
};

using Initiation = std::array<std::uint8_t, initiationSize>;
using Response = std::array<std::uint8_t, responseSize>;

// The initiation without its MACs (they are stamped last, see cookie.h). Empty when the peer's
// public key is one no shared secret can come from.
std::optional<Initiation> createInitiation(const Statics& s, const KeyPair& ephemeral, std::uint32_t localIndex,
                                           const Timestamp& now, HandshakeState& state);

struct ReceivedInitiation {
  Key peerPublic{};
  Timestamp timestamp{};
};
// Decrypts an initiation sent to `local`; the caller decides whether it knows the key it names
// and whether the timestamp is newer than the last one. `state` is ready for `createResponse`.
std::optional<ReceivedInitiation> consumeInitiation(const KeyPair& local, Bytes message, HandshakeState& state);

std::optional<Response> createResponse(const Statics& s, const KeyPair& ephemeral, std::uint32_t localIndex,
                                       HandshakeState& state, TransportKeys& keys);

// Checks a response to the initiation `state` was made for.
std::optional<TransportKeys> consumeResponse(const Statics& s, Bytes message, HandshakeState& state);

}  // namespace tvx::linknet::wg
