// Listing the office with presence, as the PC choice does it (`Machines`, then for every PC on a
// task of its own the desktop-port probe and the presence question), over 250 PCs of the demo
// office against one PC. The probes run side by side, so the time should barely grow.
//
//   bench_machines [PCs, default 250]    (office-sim from TVX_OFFICE_SIM or the build tree)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "linknet/machines.h"
#include "linknet/node.h"
#include "platform/broken_pipe.h"
#include "support/office_sim.h"

namespace {

using namespace std::chrono_literals;
using tvx::linknet::Deadline;
using tvx::linknet::Socket;

// The peers of the office as a coordinator would list them; dials go to each PC's address.
class OfficeNode : public tvx::linknet::Node {
 public:
  // Fills the peer list and the address map from the same pairs, so each PC that is listed can
  // also be dialled by its name.
  OfficeNode(std::vector<std::pair<std::string, std::string>> pcs) {
    for (auto& [name, address] : pcs) {
      tvx::linknet::Peer p;
      p.hostName = name;
      p.dnsName = name + ".office.mesh.";
      p.tags = {"tag:machine"};
      p.online = true;
      p.curAddr = address + ":41641";
      peers_.push_back(p);
      addresses_[name] = address;
    }
  }
  tvx::Status start() override { return {}; }
  tvx::Result<tvx::linknet::NodeStatus> status(Deadline) override {
    return tvx::linknet::NodeStatus{"Running", peers_};
  }
  tvx::Status waitUp(Deadline) override { return {}; }
  // Called from many probe threads at once. That needs no lock, because the map does not change
  // after the constructor.
  tvx::Result<Socket> dial(const std::string& name, int port, Deadline deadline) override {
    auto it = addresses_.find(name);
    if (it == addresses_.end()) return tvx::Error("no such peer");
    return tvx::linknet::dialTcp(it->second, port, deadline);
  }
  void close() override {}

 private:
  std::vector<tvx::linknet::Peer> peers_;
  std::map<std::string, std::string> addresses_;
};

// The counts can only shrink from left to right: a PC is asked for its presence only if it was
// reachable, and is reachable only if listed.
struct Round {
  double seconds = 0;
  std::size_t listed = 0, online = 0, withPresence = 0;
};

// What the PC choice does once: list, then probe every PC at the same time and wait for all.
Round probeOffice(const std::shared_ptr<tvx::linknet::Node>& node) {
  // The clock covers the listing as well as the probes.
  auto t0 = std::chrono::steady_clock::now();
  auto list = tvx::linknet::Machines(node, "bench-host");
  std::vector<std::thread> probes;
  std::atomic<std::size_t> online{0}, presence{0};
  for (auto& m : list) {
    // Each thread holds a reference to its own entry and writes to that one alone. The list must
    // therefore not grow or shrink before the joins; the counters are shared and so atomic.
    probes.emplace_back([&node, &m, &online, &presence] {
      m.Online = tvx::linknet::ReachableFor(node, m.Name, 3389, 11s, 2s);
      // A PC that does not answer on the desktop port is not asked who is using it.
      if (!m.Online) return;
      online++;
      auto p = tvx::linknet::WhoIsIn(node, m.Name, 3s);
      if (p.ok) {
        m.State = p.state;
        m.User = p.user;
        presence++;
      }
    });
  }
  // The clock is read after the last join, so the time is set by the slowest PC and not by the
  // sum. The counters are final from here on.
  for (auto& t : probes) t.join();
  Round r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.listed = list.size();
  r.online = online;
  r.withPresence = presence;
  return r;
}

// What starting and ending one thread per PC costs by itself, for reading the figures above.
double threadsAlone(std::size_t n) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> v;
  for (std::size_t i = 0; i < n; i++) v.emplace_back([] {});
  for (auto& t : v) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  // The list must not be empty. The 7 rounds of main give the fourth smallest value.
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 250;
  tvx::platform::ignoreBrokenPipe();
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  tvx::itest::OfficeSim::Options options;
  options.program = std::getenv("TVX_OFFICE_SIM") ? std::getenv("TVX_OFFICE_SIM") : TVX_OFFICE_SIM;
  options.readyWithin = 60s;

  // Addresses of their own, away from the demo office's 127.0.0.N.
  int pid = static_cast<int>(::getpid());
  std::string prefix = fmt::format("127.{}.", 200 + pid % 50);
  tvx::json::Json pcs = tvx::json::Json::array();
  std::vector<std::pair<std::string, std::string>> all;
  const char* states[] = {"console", "remote", "nobody", "locked", "away"};
  for (std::size_t i = 0; i < count; i++) {
    std::string name = fmt::format("pc-{:03}", i + 1);
    std::string address = fmt::format("{}{}.{}", prefix, i / 250, i % 250 + 2);
    pcs.push_back({{"name", name},
                   {"address", address},
                   {"presence", {{"state", states[i % 5]}, {"user", fmt::format("user{}", i + 1)}}}});
    all.emplace_back(name, address);
  }
  auto office = tvx::itest::OfficeSim::start(tvx::json::Json{{"pcs", pcs}}, options);
  if (!office) {
    std::fprintf(stderr, "office-sim: %s\n", office.error().text().c_str());
    return 1;
  }

  auto one = std::make_shared<OfficeNode>(std::vector<std::pair<std::string, std::string>>{all.front()});
  auto many = std::make_shared<OfficeNode>(all);
  (void)probeOffice(one);  // warm-up: the office's first connections
  (void)probeOffice(many);
  std::vector<double> tOne, tMany, tThreads;
  Round last;
  const int rounds = 7;
  for (int r = 0; r < rounds; r++) {
    tOne.push_back(probeOffice(one).seconds);
    last = probeOffice(many);
    tMany.push_back(last.seconds);
    tThreads.push_back(threadsAlone(count));
    if (last.withPresence != count) {
      std::fprintf(stderr, "only %zu of %zu PCs gave their presence\n", last.withPresence, count);
    }
  }
  double a = median(tOne), b = median(tMany);
  std::printf("PC list with presence, median of %d rounds, the two offices taking turns\n", rounds);
  std::printf("  1 PC:    %8.2f ms\n", a * 1e3);
  std::printf("  %zu PCs: %8.2f ms  (%zu listed, %zu online, %zu with presence)\n", count, b * 1e3, last.listed,
              last.online, last.withPresence);
  std::printf("  ratio %zu PCs / 1 PC: %.2f (probes one after the other would give about %zu)\n", count, b / a, count);
  std::printf("  of which starting and ending %zu empty threads alone: %.2f ms\n", count, median(tThreads) * 1e3);
  return 0;
}
