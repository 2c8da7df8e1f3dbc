#include "app/net_handles.h"

namespace tvx::app {

std::shared_ptr<linknet::Node> NetHandles::node() const {
  std::lock_guard lock(mu_);
  return node_;
}

std::shared_ptr<linknet::Forwarder> NetHandles::forwarder() const {
  std::lock_guard lock(mu_);
  return forwarder_;
}

void NetHandles::publish(std::shared_ptr<linknet::Node> node, std::shared_ptr<linknet::Forwarder> fw) {
  std::lock_guard lock(mu_);
  node_ = std::move(node);
  forwarder_ = std::move(fw);
}

std::pair<std::shared_ptr<linknet::Node>, std::shared_ptr<linknet::Forwarder>> NetHandles::take() {
  std::lock_guard lock(mu_);
  return {std::move(node_), std::move(forwarder_)};
}

}  // namespace tvx::app
