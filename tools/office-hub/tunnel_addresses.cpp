/*
 * Converts IPv4 addresses and networks between text and host-order integers, so that masking and
 * counting upward are plain arithmetic. parseNetwork yields the Network that the other functions
 * work on. Nothing here keeps state: a caller of freeAddress must add the result to its taken set
 * itself.
 */
#include "tunnel_addresses.h"

#include <arpa/inet.h>

#include <algorithm>

namespace hub {

bool Network::contains(std::uint32_t a) const {
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its mask apart.
  std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (a & mask) == base;
}

std::string Network::text() const { return addressText(base) + "/" + std::to_string(prefix); }

std::optional<std::uint32_t> parseAddress(const std::string& dotted) {
  in_addr a{};
  if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string addressText(std::uint32_t a) {
  in_addr n{htonl(a)};
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &n, buf, sizeof buf);
  return buf;
}

std::optional<Network> parseNetwork(const std::string& cidr) {
  auto slash = cidr.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string bits = cidr.substr(slash + 1);
  // At most two digits, so std::stoi cannot overflow.
  if (bits.empty() || bits.size() > 2 || !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int prefix = std::stoi(bits);
  // Room for the hub, a PC and a node at least.
  if (prefix < 8 || prefix > 29) return std::nullopt;
  auto a = parseAddress(cidr.substr(0, slash));
  if (!a) return std::nullopt;
  std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
  if ((*a & ~mask) != 0) return std::nullopt;
  return Network{*a, prefix};
}

std::optional<std::uint32_t> freeAddress(const Network& n, const std::set<std::uint32_t>& taken) {
  std::uint32_t size = std::uint32_t{1} << (32 - n.prefix);
  // A /29 has size 8, so i runs from 1 to 6.
  for (std::uint32_t i = 1; i + 1 < size; i++) {
    if (!taken.count(n.base + i)) return n.base + i;
  }
  return std::nullopt;
}

}  // namespace hub
