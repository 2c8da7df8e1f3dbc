#pragma once
// The hub's IPv4 tunnel network and the addresses it hands out in it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace hub {

struct Network {
  std::uint32_t base = 0;  // host order, host bits clear
  int prefix = 0;
  bool contains(std::uint32_t a) const;
  std::string text() const;  // "10.77.0.0/24"
};

std::optional<Network> parseNetwork(const std::string& cidr);
std::optional<std::uint32_t> parseAddress(const std::string& dotted);
std::string addressText(std::uint32_t a);

// The lowest host address of the network not in `taken` (network and broadcast addresses are
// never given); nothing when the network is full.
std::optional<std::uint32_t> freeAddress(const Network& n, const std::set<std::uint32_t>& taken);

}  // namespace hub
