#include "pc_config.h"

#include <fmt/format.h>

namespace hub {

std::string wgQuickConfig(const PcTunnel& t) {
  // The keep-alive keeps the PC reachable behind the office's NAT and tells the hub it is up.
  return fmt::format(
      "# The office network for PC {0}. On Windows import it into WireGuard; on Linux install it as\n"
      "# /etc/wireguard/tavrix.conf and run: wg-quick up tavrix. It holds the PC's private key.\n"
      "[Interface]\n"
      "PrivateKey = {1}\n"
      "Address = {2}/{3}\n"
      "\n"
      "[Peer]\n"
      "PublicKey = {4}\n"
      "Endpoint = {5}\n"
      "AllowedIPs = {6}\n"
      "PersistentKeepalive = {7}\n",
      t.name, t.privateKey, t.address, t.prefix, t.hubPublicKey, t.hubEndpoint, t.network, t.keepaliveSeconds);
}

}  // namespace hub
