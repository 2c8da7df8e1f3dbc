#include "linknet/wireguard/node_tunnel.h"

#include "core/files.h"
#include "core/text.h"
#include "linknet/node.h"

namespace tvx::linknet::wg {

namespace {

// Every few seconds a keep-alive, so a hub behind or in front of a NAT keeps our mapping and
// counts the node online.
constexpr std::chrono::seconds keepAliveEvery{25};

}  // namespace

Result<std::string> NodeTunnel::pendingPrivateKey() {
  if (auto kept = files::read(pendingFile()); kept) {
    std::string k = trimSpace(*kept);
    if (coord::validWireGuardKey(k)) return k;
  }
  std::string k = keyToBase64(generateKeyPair().privateKey);
  Status st = files::makeDirs(stateDir_, 0700);
  if (st) st = files::write(pendingFile(), k + "\n", 0600);
  // A key that cannot be kept would make a retry register as another node.
  if (!st) return Error::wrap("node: cannot keep the WireGuard key", st.error());
  return k;
}

void NodeTunnel::forgetPendingKey() { (void)files::removeAll(pendingFile()); }

std::string NodeTunnel::publicKeyOf(const std::string& privateKeyBase64) {
  auto k = keyFromBase64(privateKeyBase64);
  if (!k) return {};
  return keyToBase64(keyPairFrom(*k).publicKey);
}

Status NodeTunnel::up(const coord::Identity& id) {
  std::lock_guard lock(mu_);
  if (closed_) return Error(ErrNodeClosed);
  if (device_) return {};
  auto priv = keyFromBase64(id.wgPrivateKey);
  auto hub = keyFromBase64(id.hubPublicKey);
  if (!priv || !hub || id.tunnelAddress.empty()) return Error("node: the hub gave this device no tunnel");
  DeviceConfig c;
  c.tunnel = TunnelConfig{keyPairFrom(*priv), *hub, {}, keepAliveEvery};
  c.hubEndpoint = id.hubEndpoint;
  c.tunnelAddress = id.tunnelAddress;
  c.tunnelNetwork = id.tunnelNetwork;
  auto d = Device::open(c);
  if (!d) return d.error();
  device_ = std::move(*d);
  hubEndpoint_ = id.hubEndpoint;
  return {};
}

Result<Socket> NodeTunnel::dial(const std::string& tunnelAddress, int port, Deadline deadline) {
  std::shared_ptr<Device> d;
  bool closed = false;
  {
    std::lock_guard lock(mu_);
    d = device_;
    closed = closed_;
  }
  if (!d) return closed ? Error(ErrNodeClosed) : Error("the tunnel to the office is not up");
  auto conn = d->dial(tunnelAddress, port, deadline);
  // The node's callers know a closed node by its own identity, whichever backend it is.
  if (!conn && isError(conn.error(), ErrTunnelClosed)) return Error::withCause(conn.error().text(), ErrNodeClosed, conn.error());
  return conn;
}

std::string NodeTunnel::path() {
  std::lock_guard lock(mu_);
  return hubEndpoint_;
}

void NodeTunnel::close() {
  std::shared_ptr<Device> d;
  {
    std::lock_guard lock(mu_);
    d = std::move(device_);
    closed_ = true;
  }
  if (d) d->close();
}

}  // namespace tvx::linknet::wg
