/*
 * Seals and opens transport messages under one set of keys. Each sealed message takes the next
 * counter, which travels in the header and serves as the nonce; opening checks it against the
 * replay window.
 */
#include "linknet/wireguard/transport.h"

#include <algorithm>

#include "linknet/wireguard/messages.h"

namespace tvx::linknet::wg {

std::optional<std::vector<std::uint8_t>> Keypair::seal(Bytes packet) {
  // No IP packet is longer than its 16-bit length field allows.
  if (sendCounter_ >= ReplayWindow::rejectAfterMessages || packet.size() > 65535) return std::nullopt;
  // Rounds up to a multiple of 16: 84 becomes 96, and an empty packet stays 0.
  std::size_t padded = (packet.size() + 15) / 16 * 16;
  std::vector<std::uint8_t> plain(padded, 0);
  std::copy(packet.begin(), packet.end(), plain.begin());
  std::vector<std::uint8_t> out(transportHeaderSize + padded + aeadTag, 0);
  out[0] = static_cast<std::uint8_t>(MessageType::transport);
  writeLe32(&out[transport::receiver], keys_.remoteIndex);
  // Advancing with every message keeps a nonce from repeating under the same key.
  std::uint64_t counter = sendCounter_++;
  writeLe64(&out[transport::counter], counter);
  wg::seal(keys_.send, counter, Bytes(plain.data(), plain.size()), {}, &out[transport::payload]);
  return out;
}

std::optional<std::vector<std::uint8_t>> Keypair::open(Bytes m) {
  if (classify(m) != MessageType::transport || readLe32(&m[transport::receiver]) != keys_.localIndex) {
    return std::nullopt;
  }
  std::uint64_t counter = readLe64(&m[transport::counter]);
  if (!window_.fresh(counter)) return std::nullopt;
  // classify has ensured room for header and tag, so this cannot wrap below zero.
  std::vector<std::uint8_t> plain(m.size() - transportHeaderSize - aeadTag);
  if (!wg::open(keys_.receive, counter, m.subspan(transport::payload), {}, plain.data())) return std::nullopt;
  // Marked only after decryption succeeds, so a forged message cannot use up a real one's counter.
  if (!window_.accept(counter)) return std::nullopt;
  return plain;
}

}  // namespace tvx::linknet::wg
