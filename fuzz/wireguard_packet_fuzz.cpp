// Datagrams of any size and content from anywhere: the tunnel must not crash, must not keep
// them, and must never answer one, since no input here carries a key it knows.
#include <cstdint>
#include <cstdlib>

#include "linknet/wireguard/tunnel.h"

using namespace tvx::linknet::wg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const KeyPair local = generateKeyPair();
  static const KeyPair peer = generateKeyPair();
  static Tunnel tunnel(TunnelConfig{local, peer.publicKey, {}, {}});
  static Now now{Clock::now(), std::chrono::system_clock::now()};
  now.mono += std::chrono::milliseconds(10);
  const std::uint8_t source[] = {192, 0, 2, 1, 0x30, 0x39};
  TunnelOutput out;
  tunnel.receive(Bytes(data, size), source, now, out);
  tunnel.tick(now, out);
  if (!out.datagrams.empty() || !out.packets.empty()) std::abort();
  return 0;
}
