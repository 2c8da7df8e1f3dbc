/*
 * Stands in for a real node by reporting whatever state and peers a test sets and by turning each
 * dial into a hook call or a TCP connection to a routed local address. The parts are independent:
 * dial() checks neither the peer list nor whether start() was called, so a test sets peers and
 * routes separately. One mutex guards the settings and the dial log, which lets a test change them
 * while other threads use the node.
 */
#pragma once
// A node for tests: a fixed peer list, and dials that go to local servers the test started.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "linknet/node.h"
#include "linknet/socket.h"

namespace tvx::linknet::testing {

inline Peer peer(std::string dnsName, std::string hostName, std::vector<std::string> tags, bool online = true) {
  Peer p;
  p.dnsName = std::move(dnsName);
  p.hostName = std::move(hostName);
  p.tags = std::move(tags);
  p.online = online;
  return p;
}

class FakeNode : public Node {
 public:
  using DialFn = std::function<Result<Socket>(const std::string& name, int port, Deadline deadline)>;

  Status start() override {
    // Failed starts count too.
    starts++;
    std::lock_guard lock(mu_);
    return startFails_ ? Status(Error("node did not start")) : Status();
  }

  Result<NodeStatus> status(Deadline) override {
    std::lock_guard lock(mu_);
    if (statusFails_) return Error("local status: context deadline exceeded");
    return NodeStatus{state_, peers_};
  }

  // Succeeds at once, even when starts are set to fail or the state is not "Running".
  Status waitUp(Deadline) override { return {}; }

  Result<Socket> dial(const std::string& name, int port, Deadline deadline) override {
    dials++;
    DialFn hook;
    std::string target;
    {
      std::lock_guard lock(mu_);
      // Logged before the outcome is known, so dialed() also lists dials that fail.
      dialed_.push_back(fmt::format("{}:{}", name, port));
      hook = hook_;
      auto it = routes_.find({name, port});
      if (it != routes_.end()) target = it->second;
    }
    // Runs on copies with the mutex released: a hook may call the setters or dialed() without
    // deadlock, and a slow dial holds up no other caller.
    if (hook) return hook(name, port, deadline);
    if (target.empty()) return Error(fmt::format("dial {}:{}: no route to host", name, port));
    std::string host;
    int p = 0;
    if (!splitHostPort(target, host, p)) return Error("bad route " + target);
    return dialTcp(host, p, deadline);
  }

  void close() override {}

  void setPeers(std::vector<Peer> peers) {
    std::lock_guard lock(mu_);
    peers_ = std::move(peers);
  }
  void setStartFails(bool v) {
    std::lock_guard lock(mu_);
    startFails_ = v;
  }
  // The state word the status reports, "Running" unless set.
  void setState(std::string state) {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
  }
  void setStatusFails(bool v) {
    std::lock_guard lock(mu_);
    statusFails_ = v;
  }
  // Connections to name:port go to the local server at "ip:port".
  void route(const std::string& name, int port, const std::string& target) {
    std::lock_guard lock(mu_);
    routes_[{name, port}] = target;
  }
  void unroute(const std::string& name, int port) {
    std::lock_guard lock(mu_);
    routes_.erase({name, port});
  }
  // Replaces every dial, for failures and time that the routes cannot show.
  void onDial(DialFn fn) {
    std::lock_guard lock(mu_);
    // An empty function brings the routes back into use.
    hook_ = std::move(fn);
  }
  std::vector<std::string> dialed() const {
    std::lock_guard lock(mu_);
    return dialed_;
  }

  std::atomic<int> starts{0};
  std::atomic<int> dials{0};

 private:
  mutable std::mutex mu_;
  bool startFails_ = false;
  bool statusFails_ = false;
  std::string state_ = "Running";
  std::vector<Peer> peers_;
  std::map<std::pair<std::string, int>, std::string> routes_;
  std::vector<std::string> dialed_;
  DialFn hook_;
};

}  // namespace tvx::linknet::testing
