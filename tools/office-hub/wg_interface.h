#pragma once
// The hub's WireGuard interface, run by the kernel or by wireguard-go on a TUN device and
// configured through wg(8) and ip(8). Keys reach wg through files and standard input only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/error.h"
#include "platform/process.h"

namespace hub {

struct PeerSeen {
  std::string endpoint;          // "ip:port" it was last heard from, empty when never
  std::int64_t latestHandshake = 0;  // seconds since the epoch, 0 when none
  std::uint64_t rxBytes = 0;
};

// Parses `wg show IF dump`: the interface line, then one line per peer.
std::map<std::string, PeerSeen> parseDump(const std::string& text);

struct InterfaceOptions {
  std::string name;          // "tvxhub0"
  std::string privateKeyFile;
  int listenPort = 51820;
  std::string address;       // the hub's own tunnel address with the prefix, "10.77.0.1/24"
  std::string implementation = "auto";  // "kernel", "wireguard-go" or "auto" (kernel when it can)
  std::string logFile;       // wireguard-go's output
};

class WgInterface {
 public:
  ~WgInterface();
  static tvx::Result<std::unique_ptr<WgInterface>> up(const InterfaceOptions& o);
  tvx::Status setPeer(const std::string& publicKey, const std::string& allowedIP);
  tvx::Status removePeer(const std::string& publicKey);
  // Where to send to a peer before it has been heard from ("ip:port").
  tvx::Status setEndpoint(const std::string& publicKey, const std::string& endpoint);
  tvx::Result<std::map<std::string, PeerSeen>> dump();
  void down();

 private:
  InterfaceOptions o_;
  std::unique_ptr<tvx::process::Child> userspace_;  // wireguard-go, when the kernel has none
  bool kernel_ = false;
};

// wg genkey, and wg pubkey of a private key given on standard input.
tvx::Result<std::string> generateKey();
tvx::Result<std::string> publicKeyOf(const std::string& privateKey);

}  // namespace hub
