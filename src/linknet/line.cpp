/*
 * Times one connection to a PC's desktop port and turns the result into waits, a client argument
 * and texts. MeasureLine fills a Line whose RTT and Err are read together: a positive RTT without
 * Err is an answer, a positive RTT with Err is a time-out, and a zero RTT means nothing was
 * measured. LineCache reuses answered lines, while PathTo measures anew.
 */
#include "linknet/line.h"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"
#include "linknet/peer_name.h"

namespace tvx::linknet {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto slowFrom = milliseconds(500);
constexpr auto patienceCap = seconds(90);
constexpr auto desktopBase = milliseconds(9000);
constexpr auto slowDesktopFloor = seconds(60);
constexpr auto freshFor = seconds(60);
constexpr int desktopPort = 3389;

double inSeconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }

// The imposed delay, when the variable holds a whole number above 0.
std::optional<milliseconds> imposedRtt() {
  const char* v = std::getenv(lineRttVariable);
  if (!v || !*v) return std::nullopt;
  const char* p = v;
  if (*p == '+') p++;
  if (!*p) return std::nullopt;
  long long n = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return std::nullopt;
    // n is at most 10^12 before this step, so the product fits. As nanoseconds that bound is
    // 10^18, and eight times it in Patience still fits 64 bits.
    n = n * 10 + (*p - '0');
    // Far beyond any delay that means something, and safe from overflow.
    if (n > 1000LL * 1000 * 1000 * 1000) return std::nullopt;
  }
  if (n <= 0) return std::nullopt;
  return milliseconds(n);
}

}  // namespace

bool Line::Slow() const { return RTT >= slowFrom; }

// Without a measurement the base comes back uncapped. Otherwise 9 s with an RTT of 2 s gives 25 s,
// and with 11 s the 97 s are cut to 90 s.
Duration Line::Patience(Duration base) const {
  if (RTT <= Duration::zero()) return base;
  Duration d = base + 8 * RTT;
  return d > patienceCap ? Duration(patienceCap) : d;
}

std::string Line::DesktopTimeoutArg() const {
  Duration t = Patience(desktopBase);
  // An RTT of 500 ms gives 13 s, raised here to 60 s; at 10 s the 89 s stand.
  if (Slow() && t < slowDesktopFloor) t = slowDesktopFloor;
  return fmt::format("/timeout:{}", wholeMillis(t));
}

std::string Line::Seconds() const {
  if (RTT <= Duration::zero()) return "?";
  if (!Err.empty()) return fmt::format("> {:.0f} s", inSeconds(RTT));
  return fmt::format("{:.1f} s", inSeconds(RTT));
}

std::string Line::String() const {
  if (RTT <= Duration::zero()) return fmt::format("{}, desktop port: {}", Path, Err);
  if (!Err.empty()) {
    return fmt::format("{}, desktop port: no answer in {} ms ({}): treated as a very slow line", Path, wholeMillis(RTT),
                       Err);
  }
  return fmt::format("{}, desktop port answers in {} ms", Path, wholeMillis(RTT));
}

Line MeasureLine(const std::shared_ptr<Node>& node, const std::string& pcName, Duration limit, const Clock& clock) {
  // Comes before the node check, so an imposed delay works without a node and counts as answered.
  if (auto rtt = imposedRtt()) return Line{"trial", *rtt, ""};
  std::string name = toLower(pcName);
  Line line{"unknown", Duration::zero(), ""};
  if (!node) {
    line.Err = "no network";
    return line;
  }
  // A failure here costs only the Path, which stays "unknown"; the dial is still tried.
  if (node->start().ok()) {
    auto st = node->status(std::chrono::steady_clock::now() + seconds(3));
    if (st.ok()) {
      for (const auto& peer : st->peers) {
        if (peerShortName(peer) != name) continue;
        if (!peer.curAddr.empty()) {
          line.Path = "direct " + peer.curAddr;
        } else if (!peer.relay.empty()) {
          line.Path = "relay " + peer.relay;
        } else {
          line.Path = "no connection yet";
        }
      }
    }
  }
  auto start = clock();
  auto conn = node->dial(name, desktopPort, std::chrono::steady_clock::now() + limit);
  Duration took = clock() - start;
  if (conn.ok()) {
    conn->close();
    // Zero would read as nothing measured, so a faster answer counts as 1 ms.
    line.RTT = took < milliseconds(1) ? Duration(milliseconds(1)) : took;
    return line;
  }
  line.Err = conn.error().text();
  // A failure before the limit, such as a refusal, tells nothing about the delay, so RTT stays
  // zero.
  line.RTT = took >= limit ? limit : Duration::zero();
  return line;
}

Line LineCache::LineTo(const std::shared_ptr<Node>& node, const std::string& pcName, const Clock& clock) {
  if (!node) return MeasureLine(nullptr, pcName, seconds(1), clock);
  std::string name = toLower(pcName);
  {
    // The lock is not held while measuring, so a slow PC does not block lookups of others; two
    // callers may measure the same name at once.
    std::lock_guard lock(mu_);
    auto it = kept_.find(name);
    if (it != kept_.end() && clock() - it->second.when < freshFor) return it->second.line;
  }
  Line line = MeasureLine(node, name, seconds(10), clock);
  if (line.RTT > Duration::zero() && line.Err.empty()) {
    std::lock_guard lock(mu_);
    kept_[name] = Kept{line, clock()};
  }
  return line;
}

std::string PathTo(const std::shared_ptr<Node>& node, const std::string& pcName) {
  return MeasureLine(node, pcName, seconds(10)).String();
}

}  // namespace tvx::linknet
