#pragma once
// The WireGuard side of a node that joins through an office hub: its key pair, made once and
// kept in the state folder (never logged), and the device that carries every connection to
// the office through the hub.
#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"
#include "linknet/coordination.h"
#include "linknet/socket.h"
#include "linknet/wireguard/device.h"

namespace tvx::linknet::wg {

// The key of a registration not yet answered, kept beside the state file until one is.
inline constexpr const char* pendingKeyFile = "node.wg.key";

class NodeTunnel {
 public:
  explicit NodeTunnel(std::string stateDir) : stateDir_(std::move(stateDir)) {}
  ~NodeTunnel() { close(); }

  // The private key a registration goes with: the pending one, or a new one kept as pending.
  Result<std::string> pendingPrivateKey();
  void forgetPendingKey();
  static std::string publicKeyOf(const std::string& privateKeyBase64);

  // Opens the device from what the hub gave, once; later calls do nothing.
  Status up(const coord::Identity& id);
  // After close, or cut short by one, the error is ErrNodeClosed (and the device's ErrTunnelClosed).
  Result<Socket> dial(const std::string& tunnelAddress, int port, Deadline deadline);
  // The hub's endpoint: every path of this node leads through it.
  std::string path();
  void close();

 private:
  std::string pendingFile() const { return stateDir_ + "/" + pendingKeyFile; }
  const std::string stateDir_;
  std::mutex mu_;
  std::shared_ptr<Device> device_;  // shared, so a dial under way outlives a close
  bool closed_ = false;             // closed for good: no device opens after it
  std::string hubEndpoint_;
};

}  // namespace tvx::linknet::wg
