#pragma once
// An HTTP or HTTPS server of a test's own on a loopback port, serving on a task of its own. It
// is listening when the constructor returns, so stopping it is never lost, however soon it comes.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/tls_identity.h"

namespace tvx::testing {

class LoopbackServer {
 public:
  using Routes = std::function<void(httplib::Server&)>;

  // `routes` adds the handlers; they cannot change once the server listens.
  // With `tls` it speaks HTTPS with that identity.
  explicit LoopbackServer(const Routes& routes, std::string ip = "127.0.0.1", const TlsIdentity* tls = nullptr)
      : ip_(std::move(ip)),
        scheme_(tls ? "https" : "http"),
        server_(tls ? std::unique_ptr<httplib::Server>(new httplib::SSLServer(tls->cert.get(), tls->key.get()))
                    : std::make_unique<httplib::Server>()) {
    routes(*server_);
    port_ = server_->bind_to_any_port(ip_);
    if (port_ <= 0) throw std::runtime_error("cannot listen on " + ip_);
    thread_ = std::jthread([this] {
      server_->listen_after_bind();
      ended_ = true;
    });
    while (!server_->is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() { server_->stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base() const {
    std::string host = ip_.find(':') != std::string::npos ? "[" + ip_ + "]" : ip_;
    return scheme_ + "://" + host + ":" + std::to_string(port_);
  }

 private:
  std::string ip_;
  std::string scheme_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::atomic<bool> ended_{false};
  std::jthread thread_;  // last, so it is joined before the server goes
};

}  // namespace tvx::testing
