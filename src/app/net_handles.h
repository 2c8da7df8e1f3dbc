#pragma once
// The running node, its forwarder, the local desktop port, the lines measured through the node
// and the node library's settings; safe to use from any task.
#include <atomic>
#include <memory>
#include <mutex>

#include "linknet/forwarder.h"
#include "linknet/line.h"
#include "linknet/node.h"
#include "linknet/node_settings.h"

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

  // The lines to the PCs measured lately, so a desktop opened again soon is not measured again.
  linknet::LineCache lines;
  // The node library's settings for the nodes this app makes.
  linknet::NodeSettings nodeLibrary;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<linknet::Node> node_;
  std::shared_ptr<linknet::Forwarder> forwarder_;
  std::atomic<int> desktopPort_{13389};
};

}  // namespace tvx::app
