#pragma once
// Carries connections made to local ports through the node to the same service on the current PC,
// so the web view and the desktop client keep their local addresses when the user switches PCs.
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "linknet/node.h"
#include "linknet/socket.h"

namespace tvx::linknet {

class Forwarder {
 public:
  explicit Forwarder(std::shared_ptr<Node> node);
  // Stops the listeners, ends the joined connections and waits for connections still being
  // opened (at most their 30 s); the app keeps its forwarder for good, tests do not.
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // What a switch of PC does to a listener's connections that are already joined.
  enum class OnSwitch {
    keep,  // they stay with the PC they were opened to (a running desktop session)
    end,   // those to another PC end, so a client's pooled connection cannot reach the old PC
  };

  // The PC that new connections go to, trimmed and lower-cased; empty leaves them unserved.
  void SetPC(const std::string& name);
  std::string PC() const;

  // Listens on `localAddress` ("127.0.0.1:8765") and serves it on a task of its own, each
  // connection going to `pcPort` on the PC current at that moment. The error is the listener's;
  // `log` (may be empty) gets one line per PC that could not be reached.
  tvx::Status Reach(const std::string& localAddress, int pcPort, std::function<void(const std::string&)> log,
                    OnSwitch onSwitch = OnSwitch::keep);

  // Joins two connections until either side ends, then closes both; no half-close.
  static void pipe(Socket a, Socket b);

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace tvx::linknet
