#pragma once
// The node's side of the tunnel: one WireGuard peer (the office hub) over a UDP socket of its
// own, and a user-space TCP/IP stack on the tunnel address that opens the TCP connections the
// app asks for. Nothing of it needs privilege; the system sees only UDP to the hub.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "linknet/socket.h"
#include "linknet/wireguard/tunnel.h"

namespace tvx::linknet::wg {

// What a closed device answers, so a dial cut short by a close is told from a PC that is away.
inline const ErrorId ErrTunnelClosed{"wireguard: the tunnel is closed"};

struct DeviceConfig {
  TunnelConfig tunnel;
  std::string hubEndpoint;    // "ip:port" of the hub's UDP port
  std::string tunnelAddress;  // this node's address inside the tunnel, "10.77.0.5"
  std::string tunnelNetwork;  // what the hub routes, "10.77.0.0/24"
};

class Device {
 public:
  // The TCP/IP stack is one per process, so one device runs at a time.
  static Result<std::unique_ptr<Device>> open(const DeviceConfig& config);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // A TCP connection to an address inside the tunnel, handed over as a local socket;
  // ErrTunnelClosed once the device is closed, also for a dial that was waiting.
  Result<Socket> dial(const std::string& ip, int port, Deadline deadline);
  std::optional<Clock::time_point> lastHandshake();
  // Ends every connection, the UDP socket and the stack's interface; safe to call twice.
  void close();

  struct Impl;

 private:
  explicit Device(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvx::linknet::wg
