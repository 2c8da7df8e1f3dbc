#pragma once
// A small HTTP server on loopback that answers service requests the way a test wants and keeps
// what it was sent.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

  FakeService() {
    auto serve = [this](const httplib::Request& q, httplib::Response& r) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({q.path, q.body, q.headers});
        h = handler_;
      }
      if (h) h(q, r);
    };
    server_.Post(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost and the loop would never end.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeService() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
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
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
  std::mutex holdMu_;
  std::condition_variable holdCv_;
  bool released_ = false;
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
  HangUpPort() {
    fd_ = listenOnLoopback(port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        static_cast<void>(::recv(c, buf, sizeof buf, 0));
        ::close(c);
      }
    });
  }
  ~HangUpPort() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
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
