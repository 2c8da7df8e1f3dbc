#pragma once
// The running node, its forwarder and the local desktop port; safe to read from any task.
#include <atomic>
#include <memory>
#include <mutex>

#include "linknet/forwarder.h"
#include "linknet/node.h"

namespace tvx::app {

class NetHandles {
 public:
  std::shared_ptr<linknet::Node> node() const;
  std::shared_ptr<linknet::Forwarder> forwarder() const;
  void publish(std::shared_ptr<linknet::Node> node, std::shared_ptr<linknet::Forwarder> fw);
  // Takes both out; the caller closes them.
  std::pair<std::shared_ptr<linknet::Node>, std::shared_ptr<linknet::Forwarder>> take();

  // The local port forwarded to the PC's desktop port: 13389, other numbers in some diagnostics.
  int desktopPort() const { return desktopPort_; }
  void setDesktopPort(int port) { desktopPort_ = port; }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<linknet::Node> node_;
  std::shared_ptr<linknet::Forwarder> forwarder_;
  std::atomic<int> desktopPort_{13389};
};

}  // namespace tvx::app
