/*
 * Parses IPv4 addresses and networks from text into host-order numbers, and reads the length and
 * source fields of raw IPv4 packets.
 */
#include "linknet/wireguard/ip_packet.h"

#include <arpa/inet.h>

#include <charconv>

namespace tvx::linknet::wg {

std::optional<std::uint32_t> parseIpv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::optional<Ipv4Network> parseIpv4Network(const std::string& text) {
  auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto address = parseIpv4(text.substr(0, slash));
  int bits = -1;
  const char* first = text.data() + slash + 1;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, bits);
  if (!address || ec != std::errc() || end != last || first == last || bits < 0 || bits > 32) return std::nullopt;
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return Ipv4Network{*address & mask, mask};
}

std::optional<std::size_t> ipv4Length(Bytes b) {
  if (b.size() < 20 || (b[0] >> 4) != 4 || (b[0] & 0x0f) < 5) return std::nullopt;
  std::size_t total = static_cast<std::size_t>(b[2]) << 8 | b[3];
  // The total must cover the header and fit the buffer: an 84-byte packet padded to 96 returns 84.
  if (total < static_cast<std::size_t>(b[0] & 0x0f) * 4 || total > b.size()) return std::nullopt;
  return total;
}

// Reads up to byte 15 unchecked, so call it only after ipv4Length has accepted the packet.
std::uint32_t ipv4Source(Bytes p) {
  return static_cast<std::uint32_t>(p[12]) << 24 | static_cast<std::uint32_t>(p[13]) << 16 |
         static_cast<std::uint32_t>(p[14]) << 8 | p[15];
}

}  // namespace tvx::linknet::wg
