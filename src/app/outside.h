#pragma once
// What the flows ask of the world outside the app: the line, the node's bring-up, the PC list,
// the PC's page. Tests replace them to run the flows on an injected clock.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/net_handles.h"
#include "core/duration.h"
#include "core/error.h"
#include "linkauth/service.h"
#include "linknet/line.h"
#include "linknet/uplink.h"
#include "linknet/machine.h"

namespace tvx::app {

struct Outside {
  // The coordinator, else the internet, as CheckUplink tells them apart; ends early on `stop`.
  std::function<linknet::Uplink(const std::string& coordinator, std::stop_token stop)> uplink;
  // Brings the node up and publishes it in the handles; the service's stop ends its waits.
  std::function<Result<Duration>(NetHandles& net, const linkauth::Service& service)> connect;
  // The office PCs as the node sees them, probed.
  std::function<std::vector<linknet::Machine>(const std::shared_ptr<linknet::Node>& node)> machines;
  // True when the page at `address` answers within `wait`.
  std::function<bool(const std::string& address, Duration wait, const std::string& userAgent, std::stop_token stop)>
      pageAnswers;
  // The line to the PC through the handles' node.
  std::function<linknet::Line(NetHandles& net, const std::string& pc)> line;
  // Waits until the node's login is lost (true) or the node closes (false).
  std::function<bool(const std::shared_ptr<linknet::Node>& node, std::stop_token stop)> lostLogin;
};

// The real ones.
Outside realOutside();

}  // namespace tvx::app
