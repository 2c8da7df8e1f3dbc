#pragma once
// An HTTP or HTTPS server of a test's own on a loopback port, serving on a task of its own. It
// is listening when the constructor returns, so stopping it is never lost, however soon it comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    awaitFirstAccept();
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
  // The server counts as running a moment before its loop first calls accept(); a stop in that
  // moment closes the socket under it, and a descriptor reused meanwhile can leave the loop
  // blocked for good. One connection answered (a 400 for an empty request, or a closed TLS
  // handshake) shows the loop has reached accept(), and no route of the test sees it.
  void awaitFirstAccept() {
    sockaddr_storage addr{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_pton(AF_INET, ip_.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port_));
      len = sizeof(*v4);
    } else if (::inet_pton(AF_INET6, ip_.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(port_));
      len = sizeof(*v6);
    } else {
      return;
    }
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      static const char empty[] = "\r\n\r\n\r\n\r\n";
      (void)::send(fd, empty, sizeof(empty) - 1, MSG_NOSIGNAL);
      char buf[256];
      (void)::recv(fd, buf, sizeof(buf), 0);
    }
    ::close(fd);
  }

  std::string ip_;
  std::string scheme_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::atomic<bool> ended_{false};
  std::jthread thread_;  // last, so it is joined before the server goes
};

}  // namespace tvx::testing
