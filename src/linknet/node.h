#pragma once
// The mesh node as the app uses it. The backend of this build registers with the office's
// coordination server, learns the peers' addresses from it and dials them directly; an
// in-process WireGuard node can later stand behind the same interface.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "linknet/socket.h"

namespace tvx::linknet {

// What a closed node answers; at quit it is no failure of the PC or the network.
inline const ErrorId ErrNodeClosed{"the node is closed"};

struct Peer {
  std::string hostName;             // the host name the peer registered with
  std::string dnsName;              // its name in the mesh, such as "studio-pc.office.mesh."
  std::vector<std::string> tags;    // such as "tag:machine"
  bool online = false;
  std::string curAddr;              // "ip:port" of its direct path, empty when none
  std::string relay;                // name of the relay that carries it, empty when none
  std::string tunnelAddr;           // its address inside the office's WireGuard network, empty when none
};

struct NodeStatus {
  // "Running", "NeedsLogin", "NeedsMachineAuth", "Starting", "Stopped", ...
  std::string backendState;
  std::vector<Peer> peers;
};

// A lookup of host names: (deadline, family "ip4" or "ip6", name).
using LookupFn = std::function<Result<std::vector<std::string>>(Deadline, const std::string&, const std::string&)>;

struct NodeOptions {
  std::string stateDir;
  std::string controlURL;
  std::string authKey;  // empty when the device is already joined
  std::string hostName;
  std::function<void(const std::string&)> logSink;  // may be empty
  // The lookup for the coordination server's host name; empty: the system's.
  LookupFn resolver;
};

class Node {
 public:
  virtual ~Node() = default;
  // Starts without waiting for the node to come up; starting twice does nothing.
  virtual Status start() = 0;
  virtual Result<NodeStatus> status(Deadline deadline) = 0;
  // Waits until the node is up ("Running").
  virtual Status waitUp(Deadline deadline) = 0;
  // A TCP connection to a peer's short name and port.
  virtual Result<Socket> dial(const std::string& shortName, int port, Deadline deadline) = 0;
  // Tells the node of a listener of this process ("127.0.0.1:8765"). A node that reaches peers
  // at addresses the coordination server gives must refuse one that leads back there, or each
  // forwarded connection would open another.
  virtual void keepOff(const std::string& localAddress) { static_cast<void>(localAddress); }
  virtual void close() = 0;
};

// The node of this build. Its identity lives in `nodeStateFile` inside the state folder.
Result<std::shared_ptr<Node>> createNode(NodeOptions opts);
inline constexpr const char* nodeStateFile = "node.state";
// The node key of a registration not yet answered, kept beside it until one is.
inline constexpr const char* nodeKeyFile = "node.key";


}  // namespace tvx::linknet
