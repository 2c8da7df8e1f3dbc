// One TCP stream to a PC, for the tunnel benchmark: as fast as it goes into a sink for a few
// seconds, then a byte there and back many times through an echo; prints "Mbit/s median-µs".
// The connections come from the app's node (dial) or from the system's TCP (through whatever
// interface routes the address), so both ways are measured by the same code.
//   tvx-tunnel-stream node STATE_DIR CONTROL_URL HOST_NAME PC SINK_PORT ECHO_PORT SECONDS ROUNDS
//   tvx-tunnel-stream tcp ADDRESS SINK_PORT ECHO_PORT SECONDS ROUNDS
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linknet/node.h"
#include "linknet/socket.h"
#include "netns/probe_options.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Dial = std::function<tvx::Result<tvx::linknet::Socket>(int port)>;

namespace {

double streamMbit(const Dial& dial, int port, int seconds) {
  auto s = dial(port);
  if (!s) {
    std::fprintf(stderr, "sink: %s\n", s.error().text().c_str());
    return -1;
  }
  std::vector<char> chunk(128 * 1024, 'x');
  std::uint64_t sent = 0;
  auto start = Clock::now(), end = start + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    ssize_t n = ::write(s->fd(), chunk.data(), chunk.size());
    if (n <= 0) return -1;
    sent += static_cast<std::uint64_t>(n);
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(sent) * 8 / secs / 1e6;
}

double medianMicros(const Dial& dial, int port, int rounds) {
  auto s = dial(port);
  if (!s) {
    std::fprintf(stderr, "echo: %s\n", s.error().text().c_str());
    return -1;
  }
  int one = 1;
  ::setsockopt(s->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<double> times;
  for (int i = 0; i < rounds; i++) {
    char c = 'x';
    auto t = Clock::now();
    if (::write(s->fd(), &c, 1) != 1 || ::read(s->fd(), &c, 1) != 1) return -1;
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  std::shared_ptr<tvx::linknet::Node> node;
  Dial dial;
  std::size_t rest = 0;
  if (a.size() == 9 && a[0] == "node") {
    auto made = tvx::linknet::createNode(probeOptions(argv + 1));
    if (!made) return 1;
    node = *made;
    if (!node->start() || !node->waitUp(Clock::now() + 60s)) {
      std::fprintf(stderr, "the node did not come up\n");
      return 1;
    }
    std::string pc = a[4];
    dial = [node, pc](int port) { return node->dial(pc, port, Clock::now() + 20s); };
    rest = 5;
  } else if (a.size() == 6 && a[0] == "tcp") {
    std::string ip = a[1];
    dial = [ip](int port) { return tvx::linknet::dialTcp(ip, port, Clock::now() + 20s); };
    rest = 2;
  } else {
    std::fprintf(stderr, "usage: see the header of bench/tunnel/stream.cpp\n");
    return 2;
  }
  double mbit = streamMbit(dial, std::atoi(a[rest].c_str()), std::atoi(a[rest + 2].c_str()));
  double rtt = medianMicros(dial, std::atoi(a[rest + 1].c_str()), std::atoi(a[rest + 3].c_str()));
  if (node) node->close();
  if (mbit < 0 || rtt < 0) return 1;
  std::printf("%.0f %.1f\n", mbit, rtt);
  return 0;
}
