#include "app/outside.h"

#include "app/connect.h"
#include "app/node_watch.h"
#include "app/pc_choice.h"
#include "app/pc_page.h"
#include "core/task.h"

namespace tvx::app {

Outside realOutside() {
  Outside o;
  o.uplink = [](const std::string& coordinator, std::stop_token stop) { return linknet::CheckUplink(coordinator, stop); };
  o.connect = [](NetHandles& net, const linkauth::Service& service) {
    ConnectOptions opts;
    opts.service = service;
    return connect(net, opts);
  };
  o.machines = [](const std::shared_ptr<linknet::Node>& node) { return probeMachines(node); };
  o.pageAnswers = [](const std::string& address, Duration wait, const std::string& userAgent, std::stop_token stop) {
    return pageAnswers(address, wait, userAgent, stop);
  };
  o.line = [](NetHandles& net, const std::string& pc) { return net.lines.LineTo(net.node(), pc); };
  o.lostLogin = [](const std::shared_ptr<linknet::Node>& node, std::stop_token stop) {
    return waitForLostLogin(node, stoppableSleeper(stop), std::chrono::seconds(2), stop);
  };
  return o;
}

}  // namespace tvx::app
