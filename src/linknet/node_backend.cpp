// The node of this build: it registers with the office's coordination server, keeps its identity
// in its state file, learns the peers' addresses by polling and dials them directly.
#include <arpa/inet.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/text.h"
#include "linknet/coordination.h"
#include "linknet/http_client.h"
#include "linknet/peer_name.h"
#include "linknet/wireguard/node_tunnel.h"

namespace tvx::linknet {

namespace coord {
namespace {

using namespace std::chrono_literals;

// What status() reports before start(); waitUp and dial start the node themselves, so they wait on
// "Starting" instead.
constexpr const char* stateNoState = "NoState";
constexpr const char* stateStarting = "Starting";
constexpr const char* stateRunning = "Running";
constexpr const char* stateNeedsLogin = "NeedsLogin";
// The office's coordination server carries no tunnel; this node never dials in the clear.
constexpr const char* stateNoTunnel = "NoTunnel";
constexpr const char* stateStopped = "Stopped";

// A coordination server has no reason to send more; anything larger is not one.
constexpr std::size_t maxAnswerBytes = 4 * 1024 * 1024;

// The server's addresses from the node's own resolver, so a name the system cannot resolve
// still reaches the office.
Result<std::vector<std::string>> lookUp(const LookupFn& fn, const std::string& host, Deadline deadline) {
  // IPv6 is asked only when IPv4 gave no address, and under the same deadline, so it gets just the
  // time left over.
  auto v4 = fn(deadline, "ip4", host);
  if (v4 && !v4->empty()) return v4;
  auto v6 = fn(deadline, "ip6", host);
  if (v6 && !v6->empty()) return v6;
  // With no address from either family the IPv4 error comes first; "no address" means both lookups
  // succeeded with empty lists.
  if (!v4) return v4.error();
  if (!v6) return v6.error();
  return Error("no address");
}

// Any HTTP status counts as an answer here, so callers check it; only a request that got no usable
// answer is an error.
struct HttpAnswer {
  long status = 0;
  std::string body;
};

std::string joinURL(const std::string& base, const char* route) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + route;
}

HTTPClient coordinationClient(const NodeTimes& times, const LookupFn& resolver) {
  HTTPOptions o;
  // The function is copied into the closure, so the client does not depend on the caller's
  // reference. An empty one leaves the client's default lookup.
  if (LookupFn fn = resolver) {
    o.lookup = [fn](Deadline by, const std::string& host) -> Result<std::vector<std::string>> {
      auto found = lookUp(fn, host, by);
      if (!found) return Error::wrap("lookup " + host, found.error());
      return found;
    };
  }
  o.connectLimit = times.connectLimit;
  return HTTPClient(std::move(o));
}

// One request within the node's limits; `stop` ends it early when the node closes.
Result<HttpAnswer> httpRequest(const std::string& url, const std::string* postBody, const std::string& bearer,
                               const NodeTimes& times, const LookupFn& resolver, std::stop_token stop) {
  HTTPRequest q;
  q.url = url;
  q.limit = times.requestLimit;
  q.maxAnswer = maxAnswerBytes;
  q.stop = std::move(stop);
  q.headers.emplace_back("Accept", "application/json");
  if (postBody) {
    q.method = "POST";
    q.body = *postBody;
    q.headers.emplace_back("Content-Type", "application/json");
  }
  if (!bearer.empty()) q.headers.emplace_back("Authorization", "Bearer " + bearer);
  auto got = coordinationClient(times, resolver).send(q);
  if (!got) {
    if (isError(got.error(), ErrRequestStopped)) return Error(ErrNodeClosed);
    if (isError(got.error(), ErrAnswerTooLarge)) return Error("coordination server: answer too large");
    return Error::wrap("coordination server", got.error());
  }
  return HttpAnswer{got->status, std::move(got->body)};
}

// Prefers the server's own "error" text. A body that is not a JSON object, or has no such text,
// gives the status instead, as in "coordination server answered 500".
std::string answerError(const HttpAnswer& ans) {
  if (auto doc = json::parse(ans.body); doc && doc->is_object()) {
    std::string why;
    if (json::read(*doc, "error", why) && !why.empty()) return "coordination server: " + why;
  }
  return fmt::format("coordination server answered {}", ans.status);
}

// Where a connection to a numeric address lands on this machine, in one spelling: an IPv4
// address inside IPv6 is the IPv4 one, and the unspecified address is the loopback one, since
// connecting there reaches this machine's own listeners.
std::optional<std::string> ownSide(const std::string& host) {
  in_addr a4{};
  in6_addr a6{};
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) {
    if (a4.s_addr == htonl(INADDR_ANY)) a4.s_addr = htonl(INADDR_LOOPBACK);
    return std::string(::inet_ntop(AF_INET, &a4, text, sizeof text));
  }
  if (::inet_pton(AF_INET6, host.c_str(), &a6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    std::memcpy(&a4, a6.s6_addr + 12, 4);
    return ownSide(::inet_ntop(AF_INET, &a4, text, sizeof text));
  }
  if (IN6_IS_ADDR_UNSPECIFIED(&a6)) a6 = in6addr_loopback;
  return std::string(::inet_ntop(AF_INET6, &a6, text, sizeof text));
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return {};
  std::string out;
  for (unsigned char ch : raw) out += fmt::format("{:02x}", ch);
  return out;
}

// One worker thread registers or loads the identity, then polls the server for peers. Callers
// never talk to that server themselves: they read the state and peers the worker left under mu_,
// and wait on changed_ until the state is no longer "Starting". A refusal ends the worker for
// good, while a failure is tried again after a pause. Whether tunnel_ is set decides which peer
// address counts: tunnelAddr with it, curAddr without.
class CoordinatedNode final : public Node {
 public:
  CoordinatedNode(NodeOptions o, NodeTimes t, bool wireguard) : opts_(std::move(o)), times_(t) {
    if (wireguard) tunnel_ = std::make_unique<wg::NodeTunnel>(opts_.stateDir);
  }
  ~CoordinatedNode() override { close(); }

  Status start() override {
    // Held across the thread's launch: the worker needs mu_ to change the state, so its first
    // result cannot be overwritten by "Starting" below.
    std::lock_guard lock(mu_);
    if (closed_) return Error(ErrNodeClosed);
    if (started_) return {};
    try {
      worker_ = std::jthread([this](std::stop_token st) { run(st); });
    } catch (const std::system_error& e) {
      // started_ is still false here, so a later call tries again.
      return Error(fmt::format("node: cannot start: {}", e.what()));
    }
    started_ = true;
    state_ = stateStarting;
    return {};
  }

  // Answers at once from the last poll, so the deadline is not needed. The peers are copied, and
  // the hub path set below stays out of peers_.
  Result<NodeStatus> status(Deadline) override {
    std::string hub = tunnel_ ? tunnel_->path() : "";
    std::lock_guard lock(mu_);
    NodeStatus st{state_, peers_};
    if (tunnel_) {
      // Every path leads through the hub: that is the one to show.
      for (auto& p : st.peers) p.curAddr = p.tunnelAddr.empty() ? "" : hub;
    }
    return st;
  }

  Status waitUp(Deadline deadline) override {
    if (auto st = start(); !st) return st;
    std::unique_lock lock(mu_);
    // Failures that may pass leave the state at "Starting", so they wait out the deadline and
    // their text is appended to the error below. Running, a refusal or close() ends the wait
    // early.
    changed_.wait_until(lock, deadline, [&] { return state_ != stateStarting; });
    if (state_ == stateRunning) return {};
    if (state_ == stateNeedsLogin) return Error(lastError_.empty() ? "the node needs a new network key" : lastError_);
    if (state_ == stateNoTunnel) return Error(lastError_);
    if (state_ == stateStopped) return Error(ErrNodeClosed);
    return Error(lastError_.empty() ? "the node did not come up in time"
                                    : "the node did not come up in time: " + lastError_);
  }

  Result<Socket> dial(const std::string& shortName, int port, Deadline deadline) override {
    std::string want = toLower(trimSpace(shortName));
    if (want.empty() || port <= 0 || port > 65535) return Error(fmt::format("dial {}:{}: bad address", want, port));
    if (auto st = start(); !st) return st.error();
    // A copy, because the worker may replace peers_ once the lock is gone. Connecting happens
    // without mu_, so a slow peer holds up neither the polling nor close().
    Peer found;
    bool any = false;
    {
      std::unique_lock lock(mu_);
      changed_.wait_until(lock, deadline, [&] { return state_ != stateStarting; });
      if (state_ == stateStopped) return Error(ErrNodeClosed);
      if (state_ != stateRunning) return Error(fmt::format("dial {}:{}: the node is not up", want, port));
      for (const auto& p : peers_) {
        if (peerShortName(p) != want) continue;
        // Of several peers with one name, one that has a path wins.
        const std::string& path = tunnel_ ? p.tunnelAddr : p.curAddr;
        // The first match is kept until one with a path turns up, and that one then stays: paths
        // of none, A and B give A.
        if (!any || ((tunnel_ ? found.tunnelAddr : found.curAddr).empty() && !path.empty())) found = p;
        any = true;
      }
    }
    if (!any) return Error(fmt::format("dial {}:{}: no such node in the mesh", want, port));
    if (tunnel_) {
      if (found.tunnelAddr.empty()) return Error(fmt::format("dial {}:{}: the hub gave no tunnel address", want, port));
      return tunnel_->dial(found.tunnelAddr, port, deadline);
    }
    std::string host;
    // The port in curAddr belongs to the peer's direct path; the connection goes to the caller's
    // port, so only the host is used.
    int ignored = 0;
    if (found.curAddr.empty() || !splitHostPort(found.curAddr, host, ignored)) {
      return Error(fmt::format("dial {}:{}: no path to the node", want, port));
    }
    if (leadsBack(host, port)) {
      return Error(fmt::format("dial {}:{}: the address {} leads back into this app", want, port, found.curAddr));
    }
    return dialTcp(host, port, deadline);
  }

  // Text that does not split into host and port, or whose host is not numeric, is ignored.
  // Repeating an address changes nothing.
  void keepOff(const std::string& localAddress) override {
    std::string host;
    int port = 0;
    if (!splitHostPort(localAddress, host, port)) return;
    auto where = ownSide(host);
    if (!where) return;
    std::lock_guard lock(mu_);
    own_.emplace(*where, port);
  }

  // The order matters. closed_ and "Stopped" are set first, so a check-in still under way cannot
  // bring the node back up, and waiting callers wake to ErrNodeClosed. The worker is joined
  // without mu_, which it may need in order to finish. The tunnel closes last, since the worker
  // uses it until it ends. A closed node cannot be started again.
  void close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      state_ = stateStopped;
      peers_.clear();
    }
    changed_.notify_all();
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
    if (tunnel_) tunnel_->close();
  }

 private:
  // What a worker step tells run(): `failed` may pass and is retried after a pause, `refused` is
  // final and ends the worker.
  enum class Outcome { done, failed, refused };

  void run(std::stop_token st) {
    // A network key registers anew even when an identity is already on disk. Without a key that
    // identity is required, and the worker ends if it cannot be loaded.
    if (!opts_.authKey.empty()) {
      for (;;) {
        if (st.stop_requested()) return;
        Outcome r = registerWithKey(st);
        if (r == Outcome::done) break;
        if (r == Outcome::refused) return;
        pause(st);
      }
    } else if (!loadIdentity()) {
      return;
    }
    for (;;) {
      if (st.stop_requested()) return;
      Outcome r = Outcome::done;
      if (tunnel_) {
        // Repeated before each poll, so a bring-up that failed gets another try. The check-in is
        // skipped until it succeeds, which keeps the node from first reaching "Running" without
        // its tunnel.
        if (Status up = tunnel_->up(id_); !up) r = failed(up.error().text());
      }
      if (r == Outcome::done && checkIn(st) == Outcome::refused) return;
      pause(st);
    }
  }

  Outcome registerWithKey(std::stop_token st) {
    std::string nodeKey = pendingNodeKey();
    std::string wgKey;
    if (tunnel_) {
      auto k = tunnel_->pendingPrivateKey();
      if (!k) return failed(k.error().text());
      wgKey = *k;
    }
    // Only the public half of the WireGuard key goes into the request; it is empty without a
    // tunnel.
    std::string body =
        registerBody(opts_.authKey, opts_.hostName, nodeKey, tunnel_ ? wg::NodeTunnel::publicKeyOf(wgKey) : "");
    // There is no bearer yet: the network key travels in the body, and the node secret used by
    // later polls comes with the answer.
    auto ans = httpRequest(joinURL(opts_.controlURL, registerRoute), &body, "", times_, opts_.resolver, st);
    if (!ans) return failed(ans.error().text());
    // Asking again with the same key would be refused again, so these two end the worker; another
    // status, such as 503, is retried.
    if (ans->status == 401 || ans->status == 403) {
      return needsLogin("the coordination server refused the network key");
    }
    if (ans->status != 200) return failed(answerError(*ans));
    auto reg = parseRegistration(ans->body);
    if (!reg) return failed(reg.error().text());
    if (tunnel_ && reg->tunnelAddress.empty()) {
      // Asking again changes nothing, and waiting out the bring-up would hide the cause.
      return refuse(stateNoTunnel, "the coordination server gave no tunnel: it is no WireGuard hub");
    }
    id_ = Identity{opts_.controlURL, reg->nodeId, nodeKey, reg->nodeSecret, opts_.hostName, reg->name};
    if (tunnel_) {
      id_.tunnelAddress = reg->tunnelAddress;
      id_.tunnelNetwork = reg->tunnelNetwork;
      id_.hubPublicKey = reg->hubPublicKey;
      id_.hubEndpoint = reg->hubEndpoint;
      id_.wgPrivateKey = wgKey;
    }
    // Without the file the registration lasts only for this run; the node still comes up.
    Status saved = files::makeDirs(opts_.stateDir, 0700);
    // Readable by the owner alone, because the identity holds the node secret and, with a tunnel,
    // the WireGuard private key.
    if (saved) saved = files::write(stateFile(), encodeIdentity(id_), 0600);
    if (!saved) log("node: cannot keep the node's identity: " + saved.error().text());
    // The pending keys go only once the identity is written. After a failed write they stay, so
    // the next run registers with the same keys.
    if (saved) (void)files::removeAll(keyFile());
    if (saved && tunnel_) tunnel_->forgetPendingKey();
    log("node: registered as " + (reg->name.empty() ? opts_.hostName : reg->name));
    return Outcome::done;
  }

  // One node key per state folder until a registration is kept: a server that registered a
  // request whose answer never arrived then knows the retry as the same node, not a new one.
  std::string pendingNodeKey() {
    // The copy in memory keeps retries on one key even when the key file could not be written.
    if (!nodeKey_.empty()) return nodeKey_;
    // The prefix is 8 characters long, so a file holding nothing but the prefix does not count as
    // a key.
    if (auto kept = files::read(keyFile()); kept && kept->starts_with("nodekey:") && kept->size() > 8) {
      nodeKey_ = trimSpace(*kept);
      return nodeKey_;
    }
    nodeKey_ = "nodekey:" + randomHex(32);
    Status st = files::makeDirs(opts_.stateDir, 0700);
    if (st) st = files::write(keyFile(), nodeKey_, 0600);
    if (!st) log("node: cannot keep the node key: " + st.error().text());
    return nodeKey_;
  }

  // Each failure here is final: needsLogin sets the state and the reason, and run() then returns
  // without polling.
  bool loadIdentity() {
    auto text = files::read(stateFile());
    if (!text) {
      needsLogin("this device has not joined the network");
      return false;
    }
    auto id = decodeIdentity(*text);
    if (!id) {
      needsLogin(id.error().text());
      return false;
    }
    // An identity saved by a node without a tunnel lacks these values, and only a new registration
    // can supply them.
    if (tunnel_ && (id->wgPrivateKey.empty() || id->tunnelAddress.empty())) {
      needsLogin("this device joined the office without WireGuard");
      return false;
    }
    id_ = std::move(*id);
    return true;
  }

  Outcome checkIn(std::stop_token st) {
    auto ans = httpRequest(joinURL(opts_.controlURL, peersRoute), nullptr, id_.nodeSecret, times_, opts_.resolver, st);
    if (!ans) return failed(ans.error().text());
    // The node secret is no longer accepted, so polling on is pointless. Other failures keep the
    // last known peers and the current state until a later poll succeeds.
    if (ans->status == 401 || ans->status == 404) {
      return needsLogin("the coordination server no longer knows this device");
    }
    if (ans->status != 200) return failed(answerError(*ans));
    auto peers = parsePeers(ans->body);
    if (!peers) return failed(peers.error().text());
    bool cameUp = false;
    {
      std::lock_guard lock(mu_);
      // close() may have run during the request; going on would replace "Stopped" with "Running"
      // and refill the peers.
      if (closed_) return Outcome::done;
      cameUp = state_ != stateRunning;
      state_ = stateRunning;
      peers_ = std::move(*peers);
      // Besides dropping the old reason, this lets failed() log the same failure again if it
      // returns after a good poll.
      lastError_.clear();
    }
    changed_.notify_all();
    if (cameUp) log("node: up");
    return Outcome::done;
  }

  // Leaves state_ alone, so a running node stays up through an outage. A reason is logged only
  // when it differs from the last one: a server that is down for a hundred polls with the same
  // error gives one line.
  Outcome failed(const std::string& why) {
    bool fresh = false;
    {
      std::lock_guard lock(mu_);
      fresh = lastError_ != why;
      lastError_ = why;
    }
    if (fresh && why != ErrNodeClosed.text) log("node: " + why);
    return Outcome::failed;
  }

  Outcome needsLogin(const std::string& why) { return refuse(stateNeedsLogin, why); }

  // Ends the node's work in `state`, for the callers to see why.
  Outcome refuse(const char* state, const std::string& why) {
    {
      std::lock_guard lock(mu_);
      // After close() the state stays "Stopped", so callers hear that the node is closed and not
      // why it was refused.
      if (!closed_) {
        state_ = state;
        peers_.clear();
      }
      lastError_ = why;
    }
    changed_.notify_all();
    log("node: " + why);
    return Outcome::refused;
  }

  // Compares the port about to be dialled, not the one in the peer's address: a listener on
  // loopback port 8765 blocks that port only.
  bool leadsBack(const std::string& host, int port) {
    auto where = ownSide(host);
    if (!where) return false;
    std::lock_guard lock(mu_);
    return own_.contains({*where, port});
  }

  void pause(std::stop_token st) {
    std::unique_lock lock(mu_);
    // The predicate is always false, so notifications meant for waiting callers do not cut the
    // pause short; only a stop request or the full interval ends it.
    changed_.wait_for(lock, st, times_.pollEvery, [] { return false; });
  }

  // Runs on the worker thread with mu_ released, so a sink that calls status() does not deadlock.
  void log(const std::string& line) {
    if (opts_.logSink) opts_.logSink(line);
  }

  std::string stateFile() const { return opts_.stateDir + "/" + nodeStateFile; }
  std::string keyFile() const { return opts_.stateDir + "/" + nodeKeyFile; }

  // Neither this nor times_ changes after construction, so the worker and the callers read both
  // without mu_.
  const NodeOptions opts_;
  const NodeTimes times_;
  Identity id_;          // the worker's own once started
  std::string nodeKey_;  // the worker's own: the key the registrations of this node use

  // Guards state_, peers_, own_, lastError_, started_ and closed_.
  std::mutex mu_;
  // The `_any` kind, because pause() waits with a stop token, which the plain condition variable
  // does not take.
  std::condition_variable_any changed_;
  std::string state_ = stateNoState;
  std::vector<Peer> peers_;
  std::set<std::pair<std::string, int>> own_;  // listeners of this process, as ownSide gives them
  std::string lastError_;
  bool started_ = false;
  bool closed_ = false;
  std::unique_ptr<wg::NodeTunnel> tunnel_;  // only for an office behind a WireGuard hub
  std::jthread worker_;
};

}  // namespace

// Checks the options only; no thread runs and no server is asked before start(), so an unreachable
// server shows up later, in waitUp or dial.
Result<std::shared_ptr<Node>> createCoordinatedNode(NodeOptions opts, NodeTimes times, bool wireguard) {
  if (opts.stateDir.empty()) return Error("node: no state folder");
  if (!parseURL(opts.controlURL)) return Error("node: not a coordination server URL: " + tvx::quoted(opts.controlURL));
  return std::shared_ptr<Node>(std::make_shared<CoordinatedNode>(std::move(opts), times, wireguard));
}

}  // namespace coord

Result<std::shared_ptr<Node>> createNode(NodeOptions opts) {
  std::string backend = settings()->nodeBackend;
  // An unknown name is an error, not a fallback to the untunnelled backend, which would dial peers
  // directly.
  if (backend != "coordinated" && backend != "wireguard") return Error("node: no such backend: " + tvx::quoted(backend));
  return coord::createCoordinatedNode(std::move(opts), {}, backend == "wireguard");
}

}  // namespace tvx::linknet
