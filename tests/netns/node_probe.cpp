// The app's node in a test office's namespace: joins the office, lists its peers and fetches one
// PC's page through a connection that dial opened, the way the forwarder would.
//   tvx-node-probe STATE_DIR CONTROL_URL HOST_NAME PC PORT   (the office's key in TVX_PROBE_KEY)
// Prints "state ...", one "peer ..." line per peer and then the PC's answer.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "linknet/node.h"
#include "probe_options.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tvx-node-probe STATE_DIR CONTROL_URL HOST_NAME PC PORT\n");
    return 2;
  }
  auto node = tvx::linknet::createNode(probeOptions(argv));
  if (!node) {
    std::fprintf(stderr, "create: %s\n", node.error().text().c_str());
    return 1;
  }
  if (auto s = (*node)->start(); !s) {
    std::fprintf(stderr, "start: %s\n", s.error().text().c_str());
    return 1;
  }
  auto up = (*node)->waitUp(std::chrono::steady_clock::now() + 60s);
  auto st = (*node)->status(std::chrono::steady_clock::now() + 5s);
  if (st) {
    std::printf("state %s\n", st->backendState.c_str());
    for (const auto& p : st->peers) {
      std::printf("peer %s %s %s %s\n", p.hostName.c_str(), p.online ? "online" : "offline", p.tunnelAddr.c_str(),
                  p.curAddr.c_str());
    }
  }
  if (!up) {
    std::fprintf(stderr, "up: %s\n", up.error().text().c_str());
    (*node)->close();
    return 1;
  }
  int port = std::atoi(argv[5]);
  auto conn = (*node)->dial(argv[4], port, std::chrono::steady_clock::now() + 20s);
  if (!conn) {
    std::fprintf(stderr, "dial: %s\n", conn.error().text().c_str());
    (*node)->close();
    return 1;
  }
  const std::string ask = "GET / HTTP/1.0\r\nHost: pc\r\n\r\n";
  if (::write(conn->fd(), ask.data(), ask.size()) != static_cast<ssize_t>(ask.size())) return 1;
  std::string answer;
  char buf[4096];
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{conn->fd(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::read(conn->fd(), buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  (*node)->close();
  return answer.empty() ? 1 : 0;
}
