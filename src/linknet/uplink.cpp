#include "linknet/uplink.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/settings.h"
#include "core/sync.h"
#include "core/task.h"
#include "linknet/http_client.h"

namespace tvx::linknet {

namespace {

using namespace std::chrono_literals;

// The least time each address of a name gets before the next one is tried.
constexpr auto minPerAddress = 2s;

}  // namespace

bool dialProbe(const std::string& address, std::chrono::milliseconds limit) {
  return dialProbe(address, limit, Resolver());
}

bool dialProbe(const std::string& address, std::chrono::milliseconds limit, const StubResolver& resolver) {
  Deadline deadline = std::chrono::steady_clock::now() + limit;
  std::string host;
  int port = 0;
  if (!splitHostPort(address, host, port)) return false;
  auto found = resolver.lookup(deadline, "ip", host);
  if (!found.ok()) return false;
  // Every address gets its share of the time left, so one that never answers leaves room for the rest.
  for (std::size_t i = 0; i < found->size(); ++i) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto share = (deadline - now) / static_cast<long>(found->size() - i);
    Deadline until = std::min(deadline, now + std::max<std::chrono::steady_clock::duration>(share, minPerAddress));
    auto conn = dialTcp((*found)[i], port, until);
    if (conn.ok()) return true;
  }
  return false;
}

Uplink CheckUplink(const std::string& url, std::stop_token stop) {
  return CheckUplink(url, UplinkChecks{settings()->probeEndpoints, 8000ms, 6000ms, nullptr, stop});
}

Uplink CheckUplink(const std::string& url, const UplinkChecks& checks) {
  ProbeFn probe = checks.probe
                      ? checks.probe
                      : ProbeFn([](const std::string& a, std::chrono::milliseconds l) { return dialProbe(a, l); });

  // A URL without a host names nothing to probe, as an empty one does.
  auto u = parseURL(url, true);
  if (!u) return uplinkFine;
  // Without a port the coordinator is probed on 443, also for an http URL.
  std::string host = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
  std::string hostPort = fmt::format("{}:{}", host, u->portGiven ? u->port : 443);
  // Each probe on a task of its own, so a stop ends the wait at once; the probe owns its copies.
  auto probed = [&](const std::string& address, std::chrono::milliseconds limit) -> std::optional<bool> {
    auto answer = std::make_shared<Queue<bool>>(1);
    if (!runDetached([answer, probe, address, limit] { answer->tryPut(probe(address, limit)); })) return false;
    return answer->take(checks.stop);
  };
  for (int i = 0; i < 2; ++i) {
    auto up = probed(hostPort, checks.coordinatorLimit);
    if (!up || *up) return uplinkFine;
  }

  // Room for every answer, so no probe blocks after the answer is given; late probes finish
  // on their own.
  auto answers = std::make_shared<Queue<bool>>(checks.internetEndpoints.size());
  for (const auto& endpoint : checks.internetEndpoints) {
    bool started = runDetached([answers, probe, endpoint, limit = checks.internetLimit] {
      answers->tryPut(probe(endpoint, limit));
    });
    if (!started) answers->tryPut(false);
  }
  for (std::size_t i = 0; i < checks.internetEndpoints.size(); ++i) {
    auto up = answers->take(checks.stop);
    if (!up) return uplinkFine;
    if (*up) return uplinkServiceDown;
  }
  return uplinkOffline;
}

}  // namespace tvx::linknet
