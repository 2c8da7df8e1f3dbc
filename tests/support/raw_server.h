#pragma once
// A loopback server that speaks whatever bytes a test writes, for peers that break the rules of
// HTTP: endless answers, endless headers, bombs. Each connection is served on a task of its own;
// the destructor ends every one of them, also when it comes before the first connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/interrupted.h"

namespace tvx::testing {

class RawServer {
 public:
  // Serves one connection; the descriptor is closed afterwards.
  using Handler = std::function<void(int fd, std::stop_token stop)>;

  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(a.sin_port);
    loop_ = std::jthread([this](std::stop_token st) { acceptLoop(st); });
  }
  ~RawServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    loop_.request_stop();
    // A shut-down listener fails every accept, also one not yet begun.
    ::shutdown(fd_, SHUT_RDWR);
    loop_ = {};
    std::list<std::jthread> served;
    {
      std::lock_guard lock(mu_);
      served.swap(served_);
    }
    served.clear();  // each jthread asks its task to stop and joins it
    ::close(fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }

  // Reads the request's head (up to the blank line); empty when the peer went first.
  static std::string readHead(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return {};
      head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
  }
  // Writes everything; false once the peer is gone or the server stops.
  static bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  void acceptLoop(std::stop_token st) {
    while (!st.stop_requested()) {
      int c = tvx::platform::retryInterrupted([&] { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); });
      if (c < 0) {
        return;
      }
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(c);
        return;
      }
      accepted_++;
      open_.insert(c);
      served_.emplace_back([this, c](std::stop_token cst) {
        handler_(c, cst);
        std::lock_guard done(mu_);
        open_.erase(c);
        ::close(c);
      });
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  bool stopping_ = false;
  int accepted_ = 0;
  std::set<int> open_;
  std::list<std::jthread> served_;
  std::jthread loop_;
};

}  // namespace tvx::testing
