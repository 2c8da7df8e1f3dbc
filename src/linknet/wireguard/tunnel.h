#pragma once
// One WireGuard peer as a state machine: what goes out and comes in, and what the timers of
// the protocol ask for (handshake retries, rekeying, keep-alives, expiry). It does no I/O and
// reads no clock: every call is given the time, so tests can drive it through minutes at once.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "linknet/wireguard/cookie.h"
#include "linknet/wireguard/crypto.h"
#include "linknet/wireguard/handshake.h"
#include "linknet/wireguard/transport.h"

namespace tvx::linknet::wg {

// The protocol's timers.
inline constexpr auto rekeyAfterTime = std::chrono::seconds(120);
inline constexpr auto rejectAfterTime = std::chrono::seconds(180);
inline constexpr auto rekeyAttemptTime = std::chrono::seconds(90);
inline constexpr auto rekeyTimeout = std::chrono::seconds(5);
inline constexpr auto keepaliveTimeout = std::chrono::seconds(10);
inline constexpr std::uint64_t rekeyAfterMessages = 1ULL << 60;

struct TunnelConfig {
  KeyPair local;
  Key peerPublic{};
  Key presharedKey{};
  std::chrono::seconds persistentKeepalive{0};  // 0: none
};

struct Now {
  Clock::time_point mono;
  std::chrono::system_clock::time_point wall;  // only for the initiation's timestamp
};

struct TunnelOutput {
  std::vector<std::vector<std::uint8_t>> datagrams;  // for the peer's endpoint
  std::vector<std::vector<std::uint8_t>> packets;    // arrived, still padded to 16 bytes
};

class Tunnel {
 public:
  // Packets waiting for a session beyond this many push out the oldest.
  static constexpr std::size_t queueLimit = 256;
  // More handshake messages than this in a second put the tunnel under load: it then answers
  // an initiation without a valid cookie with a cookie reply.
  static constexpr int loadLimit = 64;

  explicit Tunnel(TunnelConfig config);

  void send(Bytes packet, Now now, TunnelOutput& out);
  // `source` is the sender's address as bytes (IP then port), for cookies.
  void receive(Bytes datagram, Bytes source, Now now, TunnelOutput& out);
  void tick(Now now, TunnelOutput& out);

  // Whether a session can carry packets now.
  bool established(Now now) const;
  std::optional<Clock::time_point> lastHandshake() const { return lastHandshake_; }
  bool handshaking() const { return attemptStarted_.has_value(); }

 private:
  bool usable(const Keypair* k, Now now) const;
  void startHandshake(Now now, TunnelOutput& out);
  void sendInitiation(Now now, TunnelOutput& out);
  void sealAndSend(Bytes packet, Now now, TunnelOutput& out);
  void flushQueue(Now now, TunnelOutput& out);
  void onInitiation(Bytes m, Bytes source, Now now, TunnelOutput& out);
  void onResponse(Bytes m, Bytes source, Now now, TunnelOutput& out);
  void onTransport(Bytes m, Now now, TunnelOutput& out);
  bool admitHandshake(Bytes m, Bytes source, Now now, TunnelOutput& out);
  std::uint32_t newIndex() const;

  const TunnelConfig config_;
  const Key ownMac1Key_;
  CookieJar jar_;
  CookieChecker checker_;

  std::unique_ptr<Keypair> current_, previous_, next_;
  std::unique_ptr<HandshakeState> pending_;  // our initiation awaiting its response
  std::optional<Clock::time_point> attemptStarted_, lastInitiationSent_;
  std::optional<Clock::time_point> lastHandshake_;
  std::optional<Clock::time_point> lastSent_, lastReceived_, lastDataSent_, lastDataReceived_;
  bool sentSinceData_ = false;  // whether anything went out since data last came in
  std::optional<Timestamp> peerTimestamp_;  // of the newest initiation taken
  std::optional<Clock::time_point> peerInitiationAt_;
  Clock::time_point loadSecond_{};
  int loadCount_ = 0;
  std::deque<std::vector<std::uint8_t>> queue_;
};

}  // namespace tvx::linknet::wg
