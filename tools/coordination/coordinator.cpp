/*
 * Keeps the register of a mesh's nodes and serves it over HTTP. A node registers with the shared
 * key, receives a secret, and asks for its peers with that secret; admin routes list and remove
 * nodes and set a mode in which the server plays dead, hangs or talks nonsense. Request threads
 * share the nodes, the id counter and the mode under mu_. The hooks admit, changed, describe and
 * forgotten run with mu_ held, so they must not call back into methods that lock it; observe and
 * officePeers run without it.
 */
#include "coordinator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "linknet/coordination.h"
#include "secrets.h"

namespace coordination {
namespace {

// How long a request is held in "hang" when nobody changes the mode; each one occupies its thread
// for that time.
constexpr auto longestHang = std::chrono::seconds(120);

void answer(httplib::Response& r, int status, const Json& body) {
  r.status = status;
  r.set_content(body.dump(), "application/json");
}

}  // namespace

// Turns a host name into one DNS label: lower-case letters and digits, every other run of
// characters as a single '-', none at either end. "My PC (2)!" becomes "my-pc-2", and a name with
// nothing usable becomes "node".
std::string label(const std::string& host) {
  std::string out;
  for (char c : host) {
    // isalnum and tolower are undefined for negative values, which a plain char can have for bytes
    // above 127.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    // 63 is the most a DNS label may have. The cut can leave a '-' at the end, so the trimming
    // comes after it.
    if (out.size() >= 63) break;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "node" : out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A value of another type counts as missing, so a number under "host_name" yields the fallback and
// does not throw.
std::string str(const Json& o, const char* key, std::string fallback) {
  if (!o.is_object()) return fallback;
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

Coordinator::Coordinator(std::string key, std::string mode, Hooks hooks)
    : key_(std::move(key)), hooks_(std::move(hooks)), mode_(std::move(mode)) {}

void Coordinator::restore(std::vector<AppNode> nodes) {
  std::lock_guard lock(mu_);
  for (auto& n : nodes) {
    // New ids must lie beyond every restored one, or a new node would overwrite an old one in
    // nodes_. "n7" moves the counter to at least 8.
    if (n.id.size() > 1 && n.id[0] == 'n') {
      // stoi throws for an id such as "nx" or a number too large; the node is kept all the same
      // and leaves the counter alone.
      try {
        nextId_ = std::max(nextId_, std::stoi(n.id.substr(1)) + 1);
      } catch (...) {
      }
    }
    nodes_[n.id] = std::move(n);
  }
}

// The address is kept so that setMode can listen again after "off". The server is not owned and
// has to outlive its use here.
void Coordinator::serveOn(httplib::Server* server, std::string host, int port) {
  server_ = server;
  host_ = std::move(host);
  port_ = port;
}

void Coordinator::nodeRoutes(httplib::Server& s) {
  s.Post("/node/register", [this](const httplib::Request& q, httplib::Response& r) {
    if (!disturbed(r)) registerNode(q, r);
  });
  s.Get("/node/peers", [this](const httplib::Request& q, httplib::Response& r) {
    if (!disturbed(r)) peers(q, r);
  });
}

// These routes do not ask disturbed(), so the mode can still be changed while nodes get no proper
// answer. They need a server that "off" does not stop, or no request could switch it back on.
void Coordinator::adminRoutes(httplib::Server& s, const std::string& prefix) {
  s.Post(prefix + "/remove-node", [this](const httplib::Request& q, httplib::Response& r) {
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so ends in the 400 below.
    Json body = Json::parse(q.body, nullptr, false);
    if (!body.is_object()) return answer(r, 400, Json{{"error", "bad request"}});
    // Only a real true counts; "true" as a string or 1 does not empty the register.
    bool all = body.contains("all") && body["all"].is_boolean() && body["all"].get<bool>();
    std::string host = str(body, "host_name");
    std::string id = str(body, "node_id");
    if (!all && host.empty() && id.empty()) return answer(r, 400, Json{{"error", "name a node or all"}});
    answer(r, 200, Json{{"removed", remove(all, host, id)}});
  });
  s.Get(prefix + "/nodes", [this](const httplib::Request&, httplib::Response& r) { answer(r, 200, listNodes()); });
  s.Post(prefix + "/coordinator", [this](const httplib::Request& q, httplib::Response& r) { setMode(q, r); });
}

// True when the mode answered the request instead of the route.
bool Coordinator::disturbed(httplib::Response& r) {
  std::unique_lock lock(mu_);
  if (mode_ == "hang") {
    int gen = generation_;
    // Waiting releases mu_, so setMode can get in. Comparing generations ends the wait at any mode
    // change, even from "hang" to "hang", but not at a chance wake-up.
    cv_.wait_for(lock, longestHang, [&] { return generation_ != gen; });
    // Only "up" lets the request go on to its route; a timeout or any other mode gives an empty
    // 503.
    if (mode_ != "up") {
      r.status = 503;
      return true;
    }
    return false;
  }
  if (mode_ == "down") {
    answer(r, 503, Json{{"error", "coordinator down"}});
    return true;
  }
  if (mode_ == "garbage") {
    r.status = 200;
    // Sent as a success with a JSON content type, so a client can notice the nonsense only from
    // the body.
    r.set_content("<html><body>this is no coordination server</body></html>", "application/json");
    return true;
  }
  return false;
}

// Takes no lock itself: callers hold mu_.
std::vector<AppNode> Coordinator::all() const {
  std::vector<AppNode> out;
  for (const auto& [id, n] : nodes_) out.push_back(n);
  return out;
}

// Works on a copy of the node and writes it back at the end, so a refusal by the admit hook leaves
// the register and the id counter as they were.
void Coordinator::registerNode(const httplib::Request& q, httplib::Response& r) {
  Json body = Json::parse(q.body, nullptr, false);
  if (!body.is_object()) return answer(r, 400, Json{{"error", "bad request"}});
  tvx::linknet::coord::RegisterRequest request;
  tvx::json::readFields(body, request);
  const std::string& key = request.key;
  // An empty key is refused before the comparison, even if key_ were empty too.
  if (key.empty() || !sameSecret(key, key_)) {
    std::fprintf(stderr, "coordinator: registration with a wrong key refused\n");
    return answer(r, 401, Json{{"error", "key refused"}});
  }
  const std::string& host = request.hostName;
  const std::string& nodeKey = request.nodeKey;
  std::string secret = randomHex(32);
  if (secret.empty()) return answer(r, 500, Json{{"error", "no randomness"}});
  Json reply = Json::object();
  AppNode n;
  bool again = false;
  {
    std::lock_guard lock(mu_);
    // A node key seen before is the same node registering again, as a mesh knows a node by its key.
    auto known = nodeKey.empty() ? nodes_.end() : std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& e) {
      return e.second.nodeKey == nodeKey;
    });
    again = known != nodes_.end();
    if (again) {
      // The node keeps its id, name and earlier host name; the host name sent this time is not
      // taken over.
      n = known->second;
    } else {
      n.id = "n" + std::to_string(nextId_);
      n.hostName = host;
      n.name = uniqueName(label(host));
      n.nodeKey = nodeKey;
    }
    // Encoded before the hook runs, so that admit can add its own members to the reply.
    reply = tvx::json::encode(tvx::linknet::coord::Registration{n.id, secret, n.name});
    int status = 400;
    std::string error;
    if (hooks_.admit && !hooks_.admit(n, again, body, reply, status, error)) {
      std::fprintf(stderr, "coordinator: registration refused: %s\n", error.c_str());
      return answer(r, status, Json{{"error", error}});
    }
    // Only the digest is kept; the secret itself leaves in this one reply. Digests of earlier
    // registrations stay, so their secrets go on working.
    n.secretDigests.push_back(digest(secret));
    n.lastSeen = SteadyClock::now();
    if (!again) nextId_++;
    nodes_[n.id] = n;
    // Called under the lock, so the hook sees the lists in the order of the changes.
    if (hooks_.changed) hooks_.changed(all());
  }
  std::fprintf(stderr, "coordinator: registered %s as %s%s\n", n.id.c_str(), n.name.c_str(), again ? " again" : "");
  answer(r, 200, reply);
}

// Called with mu_ held. Taken names get -1, -2, ... the way a mesh keeps names apart.
std::string Coordinator::uniqueName(const std::string& base) {
  auto taken = [&](const std::string& name) {
    return std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& e) { return e.second.name == name; });
  };
  std::string name = base + meshDomain;
  for (int i = 1; taken(name); i++) name = base + "-" + std::to_string(i) + meshDomain;
  return name;
}

void Coordinator::peers(const httplib::Request& q, httplib::Response& r) {
  std::string auth = q.get_header_value("Authorization");
  const std::string bearer = "Bearer ";
  std::string secret = auth.rfind(bearer, 0) == 0 ? auth.substr(bearer.size()) : "";
  std::string want = secret.empty() ? "" : digest(secret);
  // Done before the lock is taken, so a slow look does not hold up other requests.
  Json observed = hooks_.observe ? hooks_.observe() : Json::object();
  Json list = Json::array();
  {
    std::lock_guard lock(mu_);
    auto self = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& e) {
      // A missing or differently written header leaves want empty, which matches no node and ends
      // in the 401.
      if (want.empty()) return false;
      return std::any_of(e.second.secretDigests.begin(), e.second.secretDigests.end(),
                         [&](const std::string& d) { return sameSecret(d, want); });
    });
    if (self == nodes_.end()) return answer(r, 401, Json{{"error", "unknown node"}});
    auto now = SteadyClock::now();
    // Asking for peers is the sign of life that makes this node count as online to the others for
    // onlineWindow.
    self->second.lastSeen = now;
    for (const auto& [id, n] : nodes_) {
      if (id == self->first) continue;
      tvx::linknet::Peer peer;
      peer.hostName = n.hostName;
      peer.dnsName = n.name;
      peer.online = now - n.lastSeen < onlineWindow;
      Json entry = tvx::json::encode(peer);
      if (hooks_.describe) hooks_.describe(n, observed, entry);
      list.push_back(entry);
    }
  }
  if (hooks_.officePeers) {
    for (auto& entry : hooks_.officePeers(observed)) list.push_back(entry);
  }
  answer(r, 200, Json{{"peers", list}});
}

// The id must match exactly, the host name in any case of letters. Several nodes can share a host
// name, and all of them go.
std::size_t Coordinator::remove(bool all, const std::string& hostName, const std::string& nodeId) {
  std::string host = lower(hostName);
  std::size_t removed = 0;
  {
    std::lock_guard lock(mu_);
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      const AppNode& n = it->second;
      if (all || (!nodeId.empty() && it->first == nodeId) || (!host.empty() && lower(n.hostName) == host)) {
        // Called before the erase, because n refers to the entry that is about to go.
        if (hooks_.forgotten) hooks_.forgotten(n);
        it = nodes_.erase(it);
        removed++;
      } else {
        ++it;
      }
    }
    // Reported once for the whole removal, and not when nothing matched.
    if (removed && hooks_.changed) hooks_.changed(this->all());
  }
  std::fprintf(stderr, "coordinator: removed %zu node(s)\n", removed);
  return removed;
}

Json Coordinator::listNodes() {
  std::lock_guard lock(mu_);
  Json list = Json::array();
  auto now = SteadyClock::now();
  for (const auto& [id, n] : nodes_) {
    Json entry{{"node_id", id},
               {"host_name", n.hostName},
               {"name", n.name},
               {"node_key", n.nodeKey},
               {"online", now - n.lastSeen < onlineWindow}};
    if (!n.wgKey.empty()) {
      entry["wg_public_key"] = n.wgKey;
      entry["tunnel_address"] = n.tunnelAddress;
    }
    list.push_back(entry);
  }
  return Json{{"nodes", list}};
}

void Coordinator::setMode(const httplib::Request& q, httplib::Response& r) {
  Json body = Json::parse(q.body, nullptr, false);
  if (!body.is_object()) return answer(r, 400, Json{{"error", "bad request"}});
  std::string mode = str(body, "mode");
  // {"down": true} is a short form that counts only when no mode is named; false means "up".
  if (auto it = body.find("down"); mode.empty() && it != body.end() && it->is_boolean()) {
    mode = it->get<bool>() ? "down" : "up";
  }
  if (mode != "up" && mode != "down" && mode != "hang" && mode != "garbage" && mode != "off") {
    return answer(r, 400, Json{{"error", "mode is up, down, hang, garbage or off"}});
  }
  std::string before;
  {
    std::lock_guard lock(mu_);
    before = mode_;
    mode_ = mode;
    generation_++;
  }
  // Stopping and starting happen without mu_, since requests still being answered need it.
  if (mode == "off" && before != "off" && server_) {
    server_->stop();
  } else if (mode != "off" && before == "off" && server_) {
    httplib::Server* server = server_;
    std::string host = host_;
    int port = port_;
    // listen() blocks until the server stops, so it gets its own thread, with copies of the
    // address that outlive this call.
    std::thread([server, host, port] { server->listen(host, port); }).detach();
    // Waits up to 200 * 10 ms = 2 s, so that nodes can normally connect once the reply arrives;
    // after that it answers anyway.
    for (int i = 0; i < 200 && !server->is_running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Wakes the requests held in "hang", which then look at the new mode.
  cv_.notify_all();
  std::fprintf(stderr, "coordinator: %s\n", mode.c_str());
  answer(r, 200, Json{{"mode", mode}});
}

Json encodeNodes(const std::vector<AppNode>& nodes) { return Json{{"nodes", tvx::json::encode(nodes)}}; }

// A node without its id or name cannot be answered, so it is dropped.
std::vector<AppNode> decodeNodes(const Json& doc) {
  std::vector<AppNode> out;
  // A document that is no object or has no "nodes" gives an empty list, so a server can start from
  // it with no nodes.
  const Json* list = doc.is_object() ? tvx::json::member(doc, "nodes") : nullptr;
  if (!list || !tvx::json::decode(*list, out)) return {};
  std::erase_if(out, [](const AppNode& n) { return n.id.empty() || n.name.empty(); });
  return out;
}

}  // namespace coordination
