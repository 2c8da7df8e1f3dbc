#pragma once
// The little of an IP packet the node reads before handing it to its TCP/IP stack: its real
// length inside the padding and whether its source belongs to the peer that sent it.
#include <cstdint>
#include <optional>
#include <string>

#include "linknet/wireguard/crypto.h"

namespace tvx::linknet::wg {

// An IPv4 network such as "10.77.0.0/24".
struct Ipv4Network {
  std::uint32_t address = 0;  // host order
  std::uint32_t mask = 0;
  bool contains(std::uint32_t a) const { return (a & mask) == (address & mask); }
};
std::optional<Ipv4Network> parseIpv4Network(const std::string& text);
std::optional<std::uint32_t> parseIpv4(const std::string& text);

// The length an IPv4 packet gives itself; empty when it is no IPv4 packet or longer than `b`.
std::optional<std::size_t> ipv4Length(Bytes b);
std::uint32_t ipv4Source(Bytes packet);

}  // namespace tvx::linknet::wg
