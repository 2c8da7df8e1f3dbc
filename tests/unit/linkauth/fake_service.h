#pragma once
// A small HTTP server on loopback that answers service requests the way a test wants and keeps
// what it was sent.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/raw_server.h"

namespace tvx::testing {

struct SeenRequest {
  std::string path;
  std::string body;
  httplib::Headers headers;
  std::size_t count(const std::string& name) const { return headers.count(name); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeService() = default;
  ~FakeService() { release(); }

  std::string base() const { return server_.base(); }
  void answer(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  // A canned answer: status, body, content type and Set-Cookie lines.
  void answer(int status, std::string body, std::vector<std::string> setCookies = {},
              std::string type = "application/json") {
    answer([=](const httplib::Request&, httplib::Response& r) {
      r.status = status;
      for (const auto& c : setCookies) r.set_header("Set-Cookie", c);
      r.set_content(body, type);
    });
  }
  // Holds a handler until release() or the end of the test, so a slow answer never outlives it.
  void hold() {
    std::unique_lock lock(holdMu_);
    holdCv_.wait(lock, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(holdMu_);
    released_ = true;
    holdCv_.notify_all();
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve(const httplib::Request& q, httplib::Response& r) {
    Handler h;
    {
      std::lock_guard lock(mu_);
      seen_.push_back({q.path, q.body, q.headers});
      h = handler_;
    }
    if (h) h(q, r);
  }

  mutable std::mutex mu_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
  std::mutex holdMu_;
  std::condition_variable holdCv_;
  bool released_ = false;
  // Last, so it stops before what its handlers use goes.
  LoopbackServer server_{[this](httplib::Server& s) {
    s.Post(".*", [this](const httplib::Request& q, httplib::Response& r) { serve(q, r); });
  }};
};

// A listening socket on a free loopback port.
inline int listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 8);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A port that accepts connections into its backlog and never answers.
class SilentPort {
 public:
  SilentPort() {
    fd_ = listenOnLoopback(port_);
  }
  ~SilentPort() { ::close(fd_); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port that takes each connection, reads the request and closes without a word.
class HangUpPort {
 public:
  std::string base() const { return server_.base(); }

 private:
  RawServer server_{[](int fd, std::stop_token) { RawServer::readHead(fd); }};
};

// A port that nobody listens on.
inline std::string closedBase() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

}  // namespace tvx::testing
