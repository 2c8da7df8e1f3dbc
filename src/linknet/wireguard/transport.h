#pragma once
// Transport data under one pair of keys: the sender's counter, the receiver's replay window.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "linknet/wireguard/crypto.h"
#include "linknet/wireguard/handshake.h"
#include "linknet/wireguard/replay.h"

namespace tvx::linknet::wg {

class Keypair {
 public:
  using Clock = std::chrono::steady_clock;
  Keypair(const TransportKeys& keys, Clock::time_point born) : keys_(keys), born_(born) {}
  ~Keypair() {
    wipe(keys_.send.data(), 32);
    wipe(keys_.receive.data(), 32);
  }
  Keypair(const Keypair&) = delete;
  Keypair& operator=(const Keypair&) = delete;

  // A transport message carrying `packet` (an IP packet, or nothing for a keep-alive), padded to
  // 16 bytes; empty once the counter is used up or for more than an IP packet can hold.
  std::optional<std::vector<std::uint8_t>> seal(Bytes packet);
  // The padded packet inside a transport message for this keypair; empty when it does not
  // open or its counter was seen.
  std::optional<std::vector<std::uint8_t>> open(Bytes message);

  std::uint32_t localIndex() const { return keys_.localIndex; }
  std::uint32_t remoteIndex() const { return keys_.remoteIndex; }
  bool initiator() const { return keys_.initiator; }
  Clock::time_point born() const { return born_; }
  std::uint64_t sent() const { return sendCounter_; }

 private:
  TransportKeys keys_;
  Clock::time_point born_;
  std::uint64_t sendCounter_ = 0;
  ReplayWindow window_;
};

}  // namespace tvx::linknet::wg
