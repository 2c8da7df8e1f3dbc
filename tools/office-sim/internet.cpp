// The internet as the app's uplink check sees it: four listeners on 127.0.0.1 that stand for the
// well-known public services the app probes. The description's "probes" ("open", the default,
// or "closed") sets their first state.
//
// Admin route: POST /_sim/internet {"up": true|false} opens or closes all four.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "office.h"

namespace office {
namespace {

class Internet {
 public:
  bool start(std::string& error) {
    for (auto& p : ports_) {
      int fd = open(0);
      if (fd < 0) {
        error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        return false;
      }
      sockaddr_in sa{};
      socklen_t len = sizeof sa;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
      p = ntohs(sa.sin_port);
      ::close(fd);
    }
    return true;
  }

  Json endpoints() const {
    Json list = Json::array();
    for (int p : ports_) list.push_back("127.0.0.1:" + std::to_string(p));
    return list;
  }

  void setUp(bool up) {
    std::lock_guard lock(mu_);
    if (up == up_) return;
    up_ = up;
    for (std::size_t i = 0; i < 4; i++) {
      if (up) {
        fds_[i] = open(ports_[i]);
        int fd = fds_[i];
        if (fd >= 0) std::thread([fd] { acceptLoop(fd); }).detach();
      } else if (fds_[i] >= 0) {
        // Shutting the socket down wakes its accept loop; connections are then refused.
        ::shutdown(fds_[i], SHUT_RDWR);
        ::close(fds_[i]);
        fds_[i] = -1;
      }
    }
  }

 private:
  static int open(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static void acceptLoop(int fd) {
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      ::close(c);
    }
  }

  std::mutex mu_;
  bool up_ = false;
  int ports_[4] = {0, 0, 0, 0};
  int fds_[4] = {-1, -1, -1, -1};
};

bool startInternet(Office& o, std::string& error) {
  auto* net = new Internet;  // lives until the process ends
  if (!net->start(error)) return false;
  std::string probes = "open";
  if (auto it = o.description.find("probes"); it != o.description.end() && it->is_string()) probes = *it;
  net->setUp(probes != "closed");
  std::lock_guard lock(o.mu);
  o.settings["probe_endpoints"] = net->endpoints();
  o.ready["internet"] = net->endpoints();
  if (o.admin) {
    o.admin->Post("/_sim/internet", [net](const httplib::Request& q, httplib::Response& r) {
      Json body = Json::parse(q.body, nullptr, false);
      if (!body.is_object() || !body.contains("up") || !body["up"].is_boolean()) {
        r.status = 400;
        r.set_content(R"({"error":"want {\"up\": true|false}"})", "application/json");
        return;
      }
      net->setUp(body["up"].get<bool>());
      r.set_content(R"({"ok":true})", "application/json");
    });
  }
  return true;
}

}  // namespace
OFFICE_MODULE("internet", 30, startInternet);
}  // namespace office
