#pragma once
// An office PC's WireGuard configuration, in the wg-quick format that WireGuard for Windows and
// wg-quick(8) both import.
#include <string>

namespace hub {

struct PcTunnel {
  std::string name;
  std::string privateKey;
  std::string address;      // "10.77.0.10"
  int prefix = 24;          // the tunnel network's, so the whole network routes through it
  std::string hubPublicKey;
  std::string hubEndpoint;  // "host:port"
  std::string network;      // "10.77.0.0/24"
  int keepaliveSeconds = 25;
};

std::string wgQuickConfig(const PcTunnel& t);

}  // namespace hub
