#include "linknet/machines.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "linknet/peer_name.h"
#include "platform/interrupted.h"

namespace tvx::linknet {

namespace {

using std::chrono::steady_clock;

bool knownState(const std::string& s) {
  return s == "away" || s == "locked" || s == "nobody" || s == "remote" || s == "console";
}

// Strict where the shared reader is tolerant: a member of another type makes the answer unreadable.
// A missing or null member is an empty text.
bool readText(const json::Json& obj, std::string_view key, std::string& out) {
  const json::Json* v = json::member(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool tagged(const Peer& p) { return std::find(p.tags.begin(), p.tags.end(), machineTag) != p.tags.end(); }

// Reads until the PC closes, the deadline passes or the limit is reached; whatever came is kept.
std::string readUntil(Socket& s, Deadline deadline, std::size_t limit) {
  std::string out;
  out.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{s.fd(), POLLIN, 0};
    int r = platform::retryInterrupted([&] { return ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), std::numeric_limits<int>::max()))); });
    if (r <= 0) break;
    long n = s.read(out.data() + got, limit - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

std::vector<Machine> Machines(const std::shared_ptr<Node>& node, const std::string& selfHostName) {
  if (!node || !node->start().ok()) return {};
  auto st = node->status(steady_clock::now() + std::chrono::seconds(5));
  if (!st.ok()) return {};
  std::vector<Machine> list;
  for (const auto& p : st->peers) {
    if (!tagged(p)) continue;
    Machine m;
    m.Name = peerShortName(p);
    m.Online = p.online;
    list.push_back(std::move(m));
  }
  std::sort(list.begin(), list.end(), [](const Machine& a, const Machine& b) { return a.Name < b.Name; });
  list = WithoutSelf(list, selfHostName);
  if (list.size() > maxMachines) list.resize(maxMachines);
  return list;
}

std::vector<Machine> WithoutSelf(const std::vector<Machine>& list, const std::string& hostName) {
  std::string self = firstLabel(hostName);
  if (self.empty()) return list;
  std::vector<Machine> out;
  for (const auto& m : list) {
    if (toLower(m.Name) != self) out.push_back(m);
  }
  return out;
}

PresenceAnswer WhoIsIn(const std::shared_ptr<Node>& node, const std::string& pcName, Duration limit) {
  if (!node) return {};
  std::string name = toLower(pcName);
  // The name goes into the Host line: a control byte there would write lines of its own.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return {};
  }
  auto conn = node->dial(name, presencePort, steady_clock::now() + limit);
  if (!conn.ok()) return {};
  Deadline deadline = steady_clock::now() + limit;
  // The request fits an empty send buffer; a failed write just leaves the answer empty.
  std::string request = fmt::format("GET / HTTP/1.0\r\nHost: {}\r\n\r\n", name);
  (void)::send(conn->fd(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  std::string answer = readUntil(*conn, deadline, presenceLimit);
  conn->close();
  return ParsePresence(answer);
}

PresenceAnswer ParsePresence(std::string_view bytes) {
  std::size_t blank = bytes.find("\r\n\r\n");
  if (blank != std::string_view::npos) bytes = bytes.substr(blank + 4);
  // The reader takes bytes that are not UTF-8 as U+FFFD, so a PC that sends its user's name in
  // another encoding still tells who is working.
  auto doc = json::parse(trimSpace(bytes));
  if (!doc || !doc->is_object()) return {};
  PresenceAnswer a;
  if (!readText(*doc, "state", a.state) || !readText(*doc, "user", a.user)) return {};
  if (!knownState(a.state)) return {};
  a.ok = true;
  return a;
}

bool ReachableFor(const std::shared_ptr<Node>& node, const std::string& pcName, int port, Duration total,
                  Duration first) {
  if (!node) return false;
  std::string name = toLower(pcName);
  auto attempt = [&](Duration t) {
    auto conn = node->dial(name, port, steady_clock::now() + t);
    return conn.ok();
  };
  return reach(attempt, total, first, realClock(), realSleeper());
}

bool reach(const Attempt& attempt, Duration total, Duration first, const Clock& clock, const Sleeper& sleeper) {
  auto end = clock() + total;
  Duration t = first;
  for (;;) {
    if (attempt(t)) return true;
    if (clock() >= end) return false;
    sleeper(std::chrono::milliseconds(700));
    // Growing stops short of overflowing, which only a total of years could reach.
    if (t.count() <= std::numeric_limits<Duration::rep>::max() / 16) t = Duration(t.count() * 16 / 10);
  }
}

}  // namespace tvx::linknet
