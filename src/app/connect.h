#pragma once
// Bringing the network node up: the key or the joined state, the node itself, the forwarder and
// the local ports; and the process-wide handles that the rest of the app reads.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/duration.h"
#include "core/error.h"
#include "app/net_handles.h"
#include "core/sync.h"
#include "linkauth/service.h"
#include "linknet/forwarder.h"
#include "linknet/line.h"
#include "linknet/node.h"

namespace tvx::app {

// The connection flow tells this one apart: connect has already dropped the node's state.
extern const ErrorId ErrNeedsNewKey;

// The running app's node and forwarder, or null; safe to read from any task.
std::shared_ptr<linknet::Node> netNode();
std::shared_ptr<linknet::Forwarder> forwarder();
// The line to the PC through the running app's node, measured lately or now.
linknet::Line lineTo(const std::string& pc);

// The local port forwarded to the PC's desktop port: 13389, other numbers in some diagnostics.
int localDesktopPort();
void setLocalDesktopPort(int port);

// The node's host name from the computer's name: first label, lower case, "-test" in test mode,
// behind the platform's prefix. An unreadable name is nullopt.
std::string nodeHostName(const std::optional<std::string>& computerName, bool test, const std::string& prefix);
// The same for this computer, test mode and the build's prefix.
std::string nodeHostName();
// This computer's own host name, nullopt when it cannot be read.
std::optional<std::string> computerHostName();

struct ConnectOptions {
  Duration upLimit = std::chrono::seconds(90);
  Duration loginLimit = std::chrono::seconds(20);
  // Loopback address of the forwarded listeners; tests move it off the real one.
  std::string listenHost = "127.0.0.1";
  // Empty: the node of this build.
  std::function<Result<std::shared_ptr<linknet::Node>>(linknet::NodeOptions)> makeNode;
  // The service's requests (the network key) as the app makes them; its stop also ends the wait
  // for the login's answer.
  linkauth::Service service;
};

// Brings the node up, opens the forwarded ports and publishes both in `net`; answers the time
// it took. Without `net`, the running app's.
Result<Duration> connect(NetHandles& net, const ConnectOptions& opts = {});
Result<Duration> connect(const ConnectOptions& opts = {});

// Closes the running node, drops it and the forwarder, and deletes the node's state, so the next
// connect joins afresh with a new network key.
void forgetNode(NetHandles& net);
void forgetNode();

// True when the node reports, within `limit`, that its login is no longer valid; false also when
// `stop` is requested first.
bool NeedsLogin(const std::shared_ptr<linknet::Node>& node, Duration limit, const Clock& clock = realClock(),
                const Sleeper& sleeper = realSleeper(), Duration statusLimit = std::chrono::seconds(3),
                Duration pauseEvery = std::chrono::milliseconds(500), std::stop_token stop = {});

}  // namespace tvx::app
