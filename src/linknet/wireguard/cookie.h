#pragma once
// MAC1 and MAC2 of handshake messages and the cookies that let a peer under load ask an
// initiator to prove its address before it spends a Diffie-Hellman on it.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "linknet/wireguard/crypto.h"
#include "linknet/wireguard/messages.h"

namespace tvx::linknet::wg {

using Clock = std::chrono::steady_clock;
using CookieReply = std::array<std::uint8_t, cookieReplySize>;

// How long a cookie or the secret it was made from stays good.
inline constexpr auto cookieLifetime = std::chrono::seconds(120);

// The key MAC1 of messages to the holder of `publicKey` is made with.
Key mac1Key(const Key& publicKey);
// The key cookie replies from the holder of `publicKey` are sealed with.
Key cookieKey(const Key& publicKey);

// Where the two MACs sit in a handshake message of this size; MAC2 follows MAC1.
std::size_t mac1Offset(std::size_t messageSize);

// Stamps MAC1, and MAC2 when a cookie is given (zeros otherwise), into an initiation or response.
void stampMacs(std::span<std::uint8_t> message, const Key& peerMac1Key, const std::optional<Mac>& cookie);
bool mac1Valid(Bytes message, const Key& ownMac1Key);

// The responder's side: a secret that changes every two minutes and the cookies made from it.
class CookieChecker {
 public:
  explicit CookieChecker(const Key& ownPublicKey);
  // `source` is the sender's address as bytes (IP then port).
  bool mac2Valid(Bytes message, Bytes source, Clock::time_point now);
  CookieReply makeReply(Bytes message, Bytes source, Clock::time_point now);

 private:
  Mac cookieFor(Bytes source, Clock::time_point now);
  Key cookieKey_;
  Key secret_{};
  std::optional<Clock::time_point> secretBorn_;
};

// The initiator's side: the MAC1 it sent last and the cookie a reply to it brought.
class CookieJar {
 public:
  explicit CookieJar(const Key& peerPublicKey);
  // Stamps both MACs and remembers MAC1 for a reply.
  void stamp(std::span<std::uint8_t> message, Clock::time_point now);
  // Takes a reply's cookie; false when it answers no message of ours or does not open.
  bool consumeReply(Bytes reply, Clock::time_point now);

 private:
  Key mac1Key_;
  Key cookieKey_;
  std::optional<Mac> lastMac1_;
  std::optional<Mac> cookie_;
  Clock::time_point cookieBorn_{};
};

}  // namespace tvx::linknet::wg
