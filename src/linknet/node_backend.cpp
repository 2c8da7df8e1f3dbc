// The node of this build: it registers with the office's coordination server, keeps its identity
// in its state file, learns the peers' addresses by polling and dials them directly.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "linknet/coordination.h"
#include "linknet/peer_name.h"

namespace tvx::linknet {

namespace coord {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* stateNoState = "NoState";
constexpr const char* stateStarting = "Starting";
constexpr const char* stateRunning = "Running";
constexpr const char* stateNeedsLogin = "NeedsLogin";
constexpr const char* stateStopped = "Stopped";

// A coordination server has no reason to send more; anything larger is not one.
constexpr std::size_t maxAnswerBytes = 4 * 1024 * 1024;

void curlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Target {
  std::string host;  // as the URL spells it, brackets removed
  int port = 0;
  bool numeric = false;
};

Result<Target> urlTarget(const std::string& url) {
  curlOnce();
  CURLU* u = curl_url();
  if (!u) return Error("out of memory");
  Target t;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  if (ok) ok = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) ok = curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    std::string s = toLower(scheme);
    ok = s == "http" || s == "https";
    t.host = host;
    if (t.host.size() > 2 && t.host.front() == '[' && t.host.back() == ']')
      t.host = t.host.substr(1, t.host.size() - 2);
    t.port = std::atoi(port);
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  if (!ok || t.host.empty() || t.port <= 0) return Error("node: not a coordination server URL: " + quoted(url));
  in_addr a4{};
  in6_addr a6{};
  t.numeric = ::inet_pton(AF_INET, t.host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, t.host.c_str(), &a6) == 1;
  return t;
}

// The server's addresses from the node's own resolver, so a name the system cannot resolve
// still reaches the office.
Result<std::vector<std::string>> lookUp(const LookupFn& fn, const std::string& host, Deadline deadline) {
  auto v4 = fn(deadline, "ip4", host);
  if (v4 && !v4->empty()) return v4;
  auto v6 = fn(deadline, "ip6", host);
  if (v6 && !v6->empty()) return v6;
  if (!v4) return v4.error();
  if (!v6) return v6.error();
  return Error("no address");
}

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct Transfer {
  std::string body;
  bool tooLarge = false;
  const std::atomic<bool>* cancel = nullptr;
};

size_t onData(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (t->body.size() + len > maxAnswerBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(p, len);
  return len;
}

int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(ud)->cancel->load() ? 1 : 0;
}

std::string joinURL(const std::string& base, const char* route) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + route;
}

// One request within the node's limits; `cancel` ends it early when the node closes.
Result<HttpAnswer> httpRequest(const std::string& url, const std::string* postBody, const std::string& bearer,
                               const NodeTimes& times, const std::atomic<bool>& cancel) {
  curlOnce();
  const auto deadline = SteadyClock::now() + times.requestLimit;
  auto target = urlTarget(url);
  if (!target) return target.error();

  curl_slist* resolve = nullptr;
  if (!target->numeric) {
    if (LookupFn fn = nodeResolver()) {
      auto addrs = lookUp(fn, target->host, deadline);
      if (!addrs) return Error(fmt::format("coordination server: lookup {}: {}", target->host, addrs.error().text()));
      std::string entry = fmt::format("{}:{}:", target->host, target->port);
      for (std::size_t i = 0; i < addrs->size(); i++) {
        const std::string& a = (*addrs)[i];
        if (i) entry += ",";
        entry += a.find(':') != std::string::npos ? "[" + a + "]" : a;
      }
      resolve = curl_slist_append(nullptr, entry.c_str());
    }
  }

  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left <= 0ms) {
    curl_slist_free_all(resolve);
    return Error("coordination server: no answer in time");
  }

  CURL* c = curl_easy_init();
  if (!c) {
    curl_slist_free_all(resolve);
    return Error("out of memory");
  }
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  if (postBody) headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string auth;
  if (!bearer.empty()) {
    auth = "Authorization: Bearer " + bearer;
    headers = curl_slist_append(headers, auth.c_str());
  }
  Transfer tr;
  tr.cancel = &cancel;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, times.connectLimit).count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "TavrixLink");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &tr);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &tr);
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
  if (postBody) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
  }
  CURLcode rc = curl_easy_perform(c);
  HttpAnswer ans;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ans.status);
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);

  if (rc == CURLE_ABORTED_BY_CALLBACK) return Error("the node is closed");
  if (tr.tooLarge) return Error("coordination server: answer too large");
  if (rc != CURLE_OK) {
    return Error(fmt::format("coordination server: {}", errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  }
  ans.body = std::move(tr.body);
  return ans;
}

std::string answerError(const HttpAnswer& ans) {
  if (auto doc = json::parse(ans.body); doc && doc->is_object()) {
    std::string why;
    if (json::read(*doc, "error", why) && !why.empty()) return "coordination server: " + why;
  }
  return fmt::format("coordination server answered {}", ans.status);
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return {};
  std::string out;
  for (unsigned char ch : raw) out += fmt::format("{:02x}", ch);
  return out;
}

class CoordinatedNode final : public Node {
 public:
  CoordinatedNode(NodeOptions o, NodeTimes t) : opts_(std::move(o)), times_(t) {}
  ~CoordinatedNode() override { close(); }

  Status start() override {
    std::lock_guard lock(mu_);
    if (closed_) return Error("the node is closed");
    if (started_) return {};
    started_ = true;
    state_ = stateStarting;
    worker_ = std::jthread([this](std::stop_token st) { run(st); });
    return {};
  }

  Result<NodeStatus> status(Deadline) override {
    std::lock_guard lock(mu_);
    return NodeStatus{state_, peers_};
  }

  Status waitUp(Deadline deadline) override {
    if (auto st = start(); !st) return st;
    std::unique_lock lock(mu_);
    changed_.wait_until(lock, deadline, [&] { return state_ != stateStarting; });
    if (state_ == stateRunning) return {};
    if (state_ == stateNeedsLogin) return Error(lastError_.empty() ? "the node needs a new network key" : lastError_);
    if (state_ == stateStopped) return Error("the node is closed");
    return Error(lastError_.empty() ? "the node did not come up in time"
                                    : "the node did not come up in time: " + lastError_);
  }

  Result<Socket> dial(const std::string& shortName, int port, Deadline deadline) override {
    std::string want = toLower(trimSpace(shortName));
    if (want.empty() || port <= 0 || port > 65535) return Error(fmt::format("dial {}:{}: bad address", want, port));
    if (auto st = start(); !st) return st.error();
    Peer found;
    bool any = false;
    {
      std::unique_lock lock(mu_);
      changed_.wait_until(lock, deadline, [&] { return state_ != stateStarting; });
      if (state_ == stateStopped) return Error("the node is closed");
      if (state_ != stateRunning) return Error(fmt::format("dial {}:{}: the node is not up", want, port));
      for (const auto& p : peers_) {
        if (peerShortName(p) != want) continue;
        // Of several peers with one name, one that has a path wins.
        if (!any || (found.curAddr.empty() && !p.curAddr.empty())) found = p;
        any = true;
      }
    }
    if (!any) return Error(fmt::format("dial {}:{}: no such node in the mesh", want, port));
    std::string host;
    int ignored = 0;
    if (found.curAddr.empty() || !splitHostPort(found.curAddr, host, ignored)) {
      return Error(fmt::format("dial {}:{}: no path to the node", want, port));
    }
    return dialTcp(host, port, deadline);
  }

  void close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      state_ = stateStopped;
      peers_.clear();
    }
    cancel_ = true;
    changed_.notify_all();
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
  }

 private:
  enum class Outcome { done, failed, refused };

  void run(std::stop_token st) {
    if (!opts_.authKey.empty()) {
      for (;;) {
        if (st.stop_requested()) return;
        Outcome r = registerWithKey();
        if (r == Outcome::done) break;
        if (r == Outcome::refused) return;
        pause(st);
      }
    } else if (!loadIdentity()) {
      return;
    }
    for (;;) {
      if (st.stop_requested()) return;
      if (checkIn() == Outcome::refused) return;
      pause(st);
    }
  }

  Outcome registerWithKey() {
    std::string nodeKey = "nodekey:" + randomHex(32);
    std::string body = registerBody(opts_.authKey, opts_.hostName, nodeKey);
    auto ans = httpRequest(joinURL(opts_.controlURL, registerRoute), &body, "", times_, cancel_);
    if (!ans) return failed(ans.error().text());
    if (ans->status == 401 || ans->status == 403) {
      return needsLogin("the coordination server refused the network key");
    }
    if (ans->status != 200) return failed(answerError(*ans));
    auto reg = parseRegistration(ans->body);
    if (!reg) return failed(reg.error().text());
    id_ = Identity{opts_.controlURL, reg->nodeId, nodeKey, reg->nodeSecret, opts_.hostName, reg->name};
    // Without the file the registration lasts only for this run; the node still comes up.
    Status saved = files::makeDirs(opts_.stateDir, 0700);
    if (saved) saved = files::writeReplacing(stateFile(), encodeIdentity(id_), 0600, ".new");
    if (!saved) log("node: cannot keep the node's identity: " + saved.error().text());
    log("node: registered as " + (reg->name.empty() ? opts_.hostName : reg->name));
    return Outcome::done;
  }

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
    id_ = std::move(*id);
    return true;
  }

  Outcome checkIn() {
    auto ans = httpRequest(joinURL(opts_.controlURL, peersRoute), nullptr, id_.nodeSecret, times_, cancel_);
    if (!ans) return failed(ans.error().text());
    if (ans->status == 401 || ans->status == 404) {
      return needsLogin("the coordination server no longer knows this device");
    }
    if (ans->status != 200) return failed(answerError(*ans));
    auto peers = parsePeers(ans->body);
    if (!peers) return failed(peers.error().text());
    bool cameUp = false;
    {
      std::lock_guard lock(mu_);
      if (closed_) return Outcome::done;
      cameUp = state_ != stateRunning;
      state_ = stateRunning;
      peers_ = std::move(*peers);
      lastError_.clear();
    }
    changed_.notify_all();
    if (cameUp) log("node: up");
    return Outcome::done;
  }

  Outcome failed(const std::string& why) {
    bool fresh = false;
    {
      std::lock_guard lock(mu_);
      fresh = lastError_ != why;
      lastError_ = why;
    }
    if (fresh && why != "the node is closed") log("node: " + why);
    return Outcome::failed;
  }

  Outcome needsLogin(const std::string& why) {
    {
      std::lock_guard lock(mu_);
      if (!closed_) {
        state_ = stateNeedsLogin;
        peers_.clear();
      }
      lastError_ = why;
    }
    changed_.notify_all();
    log("node: " + why);
    return Outcome::refused;
  }

  void pause(std::stop_token st) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, st, times_.pollEvery, [] { return false; });
  }

  void log(const std::string& line) {
    if (opts_.logSink) opts_.logSink(line);
  }

  std::string stateFile() const { return opts_.stateDir + "/" + nodeStateFile; }

  const NodeOptions opts_;
  const NodeTimes times_;
  Identity id_;  // the worker's own once started

  std::mutex mu_;
  std::condition_variable_any changed_;
  std::string state_ = stateNoState;
  std::vector<Peer> peers_;
  std::string lastError_;
  bool started_ = false;
  bool closed_ = false;
  std::atomic<bool> cancel_{false};
  std::jthread worker_;
};

}  // namespace

Result<std::shared_ptr<Node>> createCoordinatedNode(NodeOptions opts, NodeTimes times) {
  if (opts.stateDir.empty()) return Error("node: no state folder");
  if (auto t = urlTarget(opts.controlURL); !t) return t.error();
  return std::shared_ptr<Node>(std::make_shared<CoordinatedNode>(std::move(opts), times));
}

}  // namespace coord

Result<std::shared_ptr<Node>> createNode(NodeOptions opts) { return coord::createCoordinatedNode(std::move(opts), {}); }

}  // namespace tvx::linknet
