// The forwarder against the relays people would otherwise use, in one run on loopback:
// throughput (iperf3, one stream) and added round-trip time through the Forwarder, haproxy
// (mode tcp) and socat, each against a direct connection; then the memory and threads that 1000
// forwarded connections open at once cost, next to haproxy holding the same 1000.
//
//   bench_forwarder [seconds per throughput run, default 5]
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "linknet/forwarder.h"
#include "linknet/node.h"
#include "linknet/socket.h"
#include "platform/broken_pipe.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvx::linknet::Deadline;
using tvx::linknet::Socket;
namespace fs = std::filesystem;

// The relays and iperf3 that this run started, ended on every way out.
std::vector<tvx::process::Child*>& children() {
  // Borrowed pointers: main owns the processes through its unique_ptrs, and fail uses this list to
  // reach them from anywhere.
  static std::vector<tvx::process::Child*> list;
  return list;
}

// std::exit does not run the destructors of main's locals, so the children have to be ended here
// or they would outlive the benchmark.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  for (auto* c : children()) {
    c->signal(SIGTERM);
    (void)c->waitFor(5s);
  }
  std::exit(1);
}

// Every PC is this machine: a PC port is led to a local port.
class LoopbackNode : public tvx::linknet::Node {
 public:
  // Not locked, so every route must be set before the forwarder starts to dial.
  void route(int pcPort, int localPort) { routes_[pcPort] = localPort; }
  tvx::Status start() override { return {}; }
  tvx::Result<tvx::linknet::NodeStatus> status(Deadline) override { return tvx::linknet::NodeStatus{"Running", {}}; }
  tvx::Status waitUp(Deadline) override { return {}; }
  // The PC's name is ignored and only the port chooses the target: a dial to 5201 lands on
  // iperf3's local port. A port without a route is an error.
  tvx::Result<Socket> dial(const std::string&, int port, Deadline deadline) override {
    auto it = routes_.find(port);
    if (it == routes_.end()) return tvx::Error("no route");
    return tvx::linknet::dialTcp("127.0.0.1", it->second, deadline);
  }
  void close() override {}

 private:
  std::map<int, int> routes_;  // written before the forwarder serves
};

// The port is only looked up here, not held; whoever is given it binds it later.
int freePort() {
  auto port = tvx::linknet::freeLoopbackPort();
  if (!port.ok()) fail(port.error().text());
  return *port;
}

// Looks for the listening socket instead of connecting, since a probe connection through a relay
// would reach iperf3 as a test that never starts.
bool listening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::string local = fmt::format("0100007F:{:04X}", port);
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string sl, addr, rem, st;
    // The first four columns are the slot, the local address, the remote address and the state,
    // where 0A means listening. The heading line matches neither test.
    ls >> sl >> addr >> rem >> st;
    if (addr == local && st == "0A") return true;
  }
  return false;
}

// Gives up after 200 pauses of 25 ms, about 5 s.
bool waitForPort(int port) {
  for (int i = 0; i < 200; i++) {
    if (listening(port)) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads one number from a process's status file; memory fields are in KiB. The result is -1 when
// the process or the field is missing.
long statusField(const std::string& pid, const std::string& field) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon keeps a field from matching a longer name. atol then skips the blanks and stops at
    // the unit, so "VmRSS:   1234 kB" gives 1234.
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// An echo server on one thread, for round trips and for holding many connections cheaply.
class EchoServer {
 public:
  EchoServer() {
    // Port 0 lets the system choose, and localPort reads the choice back. The long backlog leaves
    // room for the 1000 connections that are opened in a burst.
    auto l = tvx::linknet::listenTcp("127.0.0.1:0", 4096);
    listener_ = std::move(l).value();
    port = tvx::linknet::localPort(listener_);
    (void)!::pipe(wake_);
    // Started last, because the loop uses the listener and the pipe at once.
    thread_ = std::thread([this] { loop(); });
  }
  ~EchoServer() {
    // The flag is set before the byte is written, so the woken loop is sure to see it. The
    // connections are closed only after the join, since until then the thread uses them.
    stop_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : conns_) ::close(fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  int port = 0;

 private:
  // This thread alone touches conns_ while it runs, so the list needs no lock.
  void loop() {
    std::vector<pollfd> fds;
    char buf[65536];
    while (!stop_) {
      fds.clear();
      // The order is fixed: entry 0 is the wake-up pipe, 1 the listener, and from 2 on the
      // connections. The pipe is never read; its byte only has to end the poll so that stop_ is
      // looked at again.
      fds.push_back({wake_[0], POLLIN, 0});
      fds.push_back({listener_.fd(), POLLIN, 0});
      for (int fd : conns_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
      // Takes one connection per pass. Others still waiting keep the listener readable, so the
      // next poll returns at once.
      if (fds[1].revents) {
        int c = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) conns_.push_back(c);
      }
      std::vector<int> gone;
      // Walks the poll list and not conns_, so a connection accepted in this pass is first served
      // in the next.
      for (std::size_t i = 2; i < fds.size(); i++) {
        if (!fds[i].revents) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        // An ended or failed connection is dropped, and so is one whose echo went out only in
        // part. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal.
        if (n <= 0 || ::send(fds[i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) gone.push_back(fds[i].fd);
      }
      for (int fd : gone) {
        ::close(fd);
        conns_.erase(std::find(conns_.begin(), conns_.end(), fd));
      }
    }
  }
  Socket listener_;
  int wake_[2];
  std::atomic<bool> stop_{false};
  std::vector<int> conns_;
  std::thread thread_;
};

// All values are in microseconds.
struct Rtt {
  double meanUs = 0, p50Us = 0, p99Us = 0;
};

Socket dialOrDie(int port) {
  auto s = tvx::linknet::dialTcp("127.0.0.1", port, std::chrono::steady_clock::now() + 5s);
  if (!s.ok()) fail(fmt::format("dial :{}: {}", port, s.error().text()));
  // A relay that accepts but never answers then ends the run with a message instead of hanging it.
  s->setReadTimeout(10s);
  return std::move(s).value();
}

// One-byte ping-pong, the way a desktop session's small packets travel. The paths take turns in
// batches, so a change in the machine's load during the run touches all of them alike.
std::vector<Rtt> measureRtts(const std::vector<int>& ports, int rounds) {
  // With 20000 rounds each path gets 40 turns of 500. A count that is not a multiple of 500 is
  // rounded up to whole batches.
  const int batch = 500;
  std::vector<Socket> conns;
  // One connection per path, kept for the whole measurement, so the cost of connecting stays out
  // of these figures.
  for (int p : ports) conns.push_back(dialOrDie(p));
  std::vector<std::vector<double>> us(ports.size());
  char c = 'x';
  // Waits for the echo before the next byte goes out, so at most one byte is under way.
  auto ping = [&](Socket& s) {
    if (!s.writeAll(&c, 1) || !s.readFull(&c, 1)) fail("rtt: connection lost");
  };
  for (auto& s : conns) {
    for (int i = 0; i < 1000; i++) ping(s);  // warm-up
  }
  for (int done = 0; done < rounds; done += batch) {
    for (std::size_t w = 0; w < conns.size(); w++) {
      for (int i = 0; i < batch; i++) {
        auto t0 = std::chrono::steady_clock::now();
        ping(conns[w]);
        us[w].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      }
    }
  }
  std::vector<Rtt> out;
  for (auto& v : us) {
    std::sort(v.begin(), v.end());
    Rtt r;
    r.meanUs = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    // In the sorted list of 20000 samples, p50 is the entry at index 10000 and p99 the one at
    // 19800.
    r.p50Us = v[v.size() / 2];
    r.p99Us = v[v.size() * 99 / 100];
    out.push_back(r);
  }
  return out;
}

// Time from connecting to the first echoed byte, over fresh connections: what a page load or a
// desktop start pays once per connection.
std::vector<double> measureSetups(const std::vector<int>& ports, int rounds) {
  std::vector<std::vector<double>> us(ports.size());
  for (int r = 0; r < rounds; r++) {
    for (std::size_t w = 0; w < ports.size(); w++) {
      auto t0 = std::chrono::steady_clock::now();
      Socket s = dialOrDie(ports[w]);
      char c = 's';
      // Connecting alone would show only that the relay accepted. The echoed byte shows that its
      // onward connection to the server stands too.
      if (!s.writeAll(&c, 1) || !s.readFull(&c, 1)) fail("setup: connection lost");
      us[w].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // socat forks per connection; leave it time to reap, as a browser would not connect in a burst.
    std::this_thread::sleep_for(2ms);
  }
  std::vector<double> p50;
  for (auto& v : us) {
    std::sort(v.begin(), v.end());
    p50.push_back(v[v.size() / 2]);
  }
  return p50;
}

// Gives 0 after a failed run. main keeps the best of its runs, so one failure does not spoil a
// path's result.
double iperfGbps(int port, int seconds) {
  auto r = tvx::process::run(
      {.argv = {"iperf3", "-c", "127.0.0.1", "-p", std::to_string(port), "-t", std::to_string(seconds), "-J"}},
      std::chrono::seconds(seconds + 30));
  if (!r.ok() || !r->status.success()) {
    std::fprintf(stderr, "iperf3 -c :%d failed: %s\n", port, r.ok() ? r->err.c_str() : r.error().text().c_str());
    return 0;
  }
  auto j = nlohmann::json::parse(r->out, nullptr, false);
  // A missing member becomes null on the way down instead of throwing, and the check below catches
  // it. The received sum counts what arrived at the far end, not what the sender merely handed
  // over.
  auto bps = j.is_discarded() ? nullptr : j["end"]["sum_received"]["bits_per_second"];
  if (!bps.is_number()) {
    std::fprintf(stderr, "iperf3 -c :%d: no result (%s)\n", port,
                 j.is_discarded() ? "not JSON" : j.value("error", std::string("?")).c_str());
    return 0;
  }
  return bps.get<double>() / 1e9;
}

std::unique_ptr<tvx::process::Child> startChild(std::vector<std::string> argv, const fs::path& errFile) {
  tvx::process::Launch launch;
  launch.argv = std::move(argv);
  launch.out = tvx::process::Output::Null;
  launch.err = tvx::process::Output::File;
  launch.errFile = errFile.string();
  auto c = tvx::process::start(launch);
  if (!c.ok()) fail(launch.argv[0] + ": " + c.error().text());
  // The object stays where it is on the heap when the unique_ptr is moved to the caller, so this
  // pointer remains good for as long as the caller keeps it.
  children().push_back(c->get());
  return std::move(c).value();
}

// Each pair is a port to listen on and the port it leads to. The counter keeps the section names
// apart: l0, l1 and so on. maxconn leaves room for the 1000 held connections.
std::string haproxyConfig(const std::vector<std::pair<int, int>>& listenTo) {
  std::string cfg =
      "global\n  maxconn 4000\n"
      "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 5m\n  timeout server 5m\n";
  int n = 0;
  for (auto [from, to] : listenTo) {
    cfg += fmt::format("listen l{}\n  bind 127.0.0.1:{}\n  server s 127.0.0.1:{}\n", n++, from, to);
  }
  return cfg;
}

// A thousand connections through the forwarder take about 4000 descriptors here, because the
// client, both sides of the forwarder and the echo server share this process. Children inherit the
// raised limit, so it has to come before they start.
void raiseFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

// Opens n connections to `port` and checks that each one carries a byte both ways.
std::vector<Socket> openMany(int port, int n) {
  std::vector<Socket> conns;
  // All connections are opened before the first byte is sent. The echoes then show that each one
  // is complete before the caller reads memory and threads.
  for (int i = 0; i < n; i++) conns.push_back(dialOrDie(port));
  for (auto& s : conns) {
    char c = 'p';
    if (!s.writeAll(&c, 1) || !s.readFull(&c, 1)) fail("a held connection does not carry data");
  }
  return conns;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  tvx::platform::ignoreBrokenPipe();
  raiseFileLimit();
  tvx::testing::TempDir work("tvx-bench-forwarder");
  const fs::path dir = work.path;

  EchoServer echo;
  int iperfPort = freePort();
  auto iperf = startChild({"iperf3", "-s", "-B", "127.0.0.1", "-p", std::to_string(iperfPort)}, dir / "iperf.err");

  // The forwarder: one listener towards iperf3, one towards the echo server.
  auto node = std::make_shared<LoopbackNode>();
  node->route(5201, iperfPort);
  node->route(7, echo.port);
  auto fwd = std::make_unique<tvx::linknet::Forwarder>(node);
  int fwdIperf = freePort(), fwdEcho = freePort();
  if (!fwd->Reach(fmt::format("127.0.0.1:{}", fwdIperf), 5201, nullptr).ok() ||
      !fwd->Reach(fmt::format("127.0.0.1:{}", fwdEcho), 7, nullptr).ok()) {
    fail("forwarder: cannot listen");
  }
  fwd->SetPC("bench-pc");

  int haIperf = freePort(), haEcho = freePort();
  { std::ofstream(dir / "haproxy.cfg") << haproxyConfig({{haIperf, iperfPort}, {haEcho, echo.port}}); }
  auto haproxy = startChild({"haproxy", "-db", "-f", (dir / "haproxy.cfg").string()}, dir / "haproxy.err");
  int soIperf = freePort(), soEcho = freePort();
  auto socatIperf = startChild({"socat", fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", soIperf),
                                fmt::format("TCP:127.0.0.1:{}", iperfPort)},
                               dir / "socat1.err");
  auto socatEcho = startChild({"socat", fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", soEcho),
                               fmt::format("TCP:127.0.0.1:{}", echo.port)},
                              dir / "socat2.err");
  for (int p : {iperfPort, haIperf, haEcho, soIperf, soEcho}) {
    if (!waitForPort(p)) fail(fmt::format("port {} never opened\n{}", p, readFile(dir / "haproxy.err")));
  }

  struct Way {
    const char* name;
    int iperf, echo;
    double gbps = 0;
    Rtt rtt;
    double setupUs = 0;
  };
  std::vector<Way> ways{{"direct", iperfPort, echo.port},
                        {"forwarder", fwdIperf, fwdEcho},
                        {"haproxy", haIperf, haEcho},
                        {"socat", soIperf, soEcho}};
  const int rounds = 3;
  std::printf("throughput: iperf3, one stream, best of %d runs of %d s, the paths taking turns\n", rounds, seconds);
  std::printf("round trip: 1-byte ping-pong, 20000 rounds per path, the paths taking turns\n");
  std::printf("setup: connect and first echoed byte on a fresh connection, 300 per path\n\n");
  for (int r = 0; r < rounds; r++) {
    for (auto& w : ways) w.gbps = std::max(w.gbps, iperfGbps(w.iperf, seconds));
  }
  std::vector<int> echoPorts;
  for (const auto& w : ways) echoPorts.push_back(w.echo);
  auto rtts = measureRtts(echoPorts, 20000);
  auto setups = measureSetups(echoPorts, 300);
  std::printf("%-10s %10s %12s %12s %12s %14s\n", "path", "Gbit/s", "rtt mean us", "rtt p50 us", "rtt p99 us",
              "setup p50 us");
  for (std::size_t i = 0; i < ways.size(); i++) {
    auto& w = ways[i];
    w.rtt = rtts[i];
    w.setupUs = setups[i];
    std::printf("%-10s %10.2f %12.1f %12.1f %12.1f %14.1f\n", w.name, w.gbps, w.rtt.meanUs, w.rtt.p50Us, w.rtt.p99Us,
                w.setupUs);
  }
  const Way& d = ways[0];
  const Way& f = ways[1];
  std::printf("\nratios (forwarder / other):\n");
  for (std::size_t i = 0; i < ways.size(); i++) {
    if (i == 1) continue;
    const Way& o = ways[i];
    double addedF = f.rtt.p50Us - d.rtt.p50Us, addedO = o.rtt.p50Us - d.rtt.p50Us;
    std::printf("  vs %-9s throughput %.2f", o.name, o.gbps > 0 ? f.gbps / o.gbps : 0.0);
    if (i == 0) {
      std::printf("   added p50 round trip %.1f us\n", addedF);
    } else {
      std::printf("   added p50 round trip %.1f us vs %.1f us (%.2f)   setup %.2f\n", addedF, addedO,
                  addedO > 0 ? addedF / addedO : 0.0, o.setupUs > 0 ? f.setupUs / o.setupUs : 0.0);
    }
  }

  // 1000 connections at once through the forwarder, then through haproxy.
  const int many = 1000;
  std::string self = std::to_string(::getpid());
  // The round-trip connections' threads end first, so the count starts from what stays.
  std::this_thread::sleep_for(300ms);
  long rss0 = statusField(self, "VmRSS"), threads0 = statusField(self, "Threads");
  long rssMax0 = 0;
  {
    auto conns = openMany(fwdEcho, many);
    std::this_thread::sleep_for(200ms);
    long rss1 = statusField(self, "VmRSS"), threads1 = statusField(self, "Threads");
    rssMax0 = rss1 - rss0;
    std::printf("\n%d forwarded connections open at once:\n", many);
    std::printf("  forwarder: RSS +%ld KiB (%.1f KiB per connection), threads +%ld (%.2f per connection)\n",
                rss1 - rss0, static_cast<double>(rss1 - rss0) / many, threads1 - threads0,
                static_cast<double>(threads1 - threads0) / many);
  }
  std::string haPid = std::to_string(haproxy->pid());
  long haRss0 = statusField(haPid, "VmRSS"), haThreads0 = statusField(haPid, "Threads");
  {
    auto conns = openMany(haEcho, many);
    std::this_thread::sleep_for(200ms);
    long haRss1 = statusField(haPid, "VmRSS"), haThreads1 = statusField(haPid, "Threads");
    std::printf("  haproxy:   RSS +%ld KiB (%.1f KiB per connection), threads +%ld\n", haRss1 - haRss0,
                static_cast<double>(haRss1 - haRss0) / many, haThreads1 - haThreads0);
    if (haRss1 - haRss0 > 0) {
      std::printf("  memory ratio forwarder / haproxy: %.2f\n",
                  static_cast<double>(rssMax0) / static_cast<double>(haRss1 - haRss0));
    }
  }
  // Connections end when their sockets close; the threads go with them.
  std::this_thread::sleep_for(500ms);
  std::printf("  forwarder threads after the connections closed: %+ld\n", statusField(self, "Threads") - threads0);

  fwd.reset();
  for (auto* c : {iperf.get(), haproxy.get(), socatIperf.get(), socatEcho.get()}) {
    c->signal(SIGTERM);
    (void)c->waitFor(5s);
  }
  return 0;
}
