// The office's coordination server: nodes register with the office's pre-authorisation key and
// poll the peer list, in which every office PC is a registered node tagged "tag:machine".
//
// Node routes (on the coordinator's own address):
//   POST /node/register {"key","host_name","node_key"} -> {"node_id","node_secret","name"}; 401 wrong key;
//                       a node key registered before gets the same node (and name) with one more secret
//   GET  /node/peers    Authorization: Bearer <node_secret> -> {"peers":[...]}; 401 unknown node
//
// Admin routes (on the web service's address, loopback only):
//   POST /_sim/remove-node  {"host_name": ...} or {"node_id": ...} or {"all": true}
//                           Forgets app nodes, so their next poll is answered 401.
//   GET  /_sim/nodes        The registered app nodes, without secrets.
//   POST /_sim/coordinator  {"down": true|false} or {"mode": "up"|"down"|"hang"|"garbage"}
//                           down answers 503, hang holds each node request until the mode changes,
//                           garbage answers 200 with a body that is not JSON, off closes the
//                           coordinator's port so connections are refused (as when it is gone).
//
// Description: "coordinator": {"key": "" (generated when empty), "mode": "up" (or any mode of the
// admin route, from the start)}; each of "pcs"
// gives "name", "address" (127.0.0.N), "online" and optionally "tags".
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "office.h"

namespace office {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* meshDomain = ".office.mesh.";
// The port a PC's node would take direct traffic on; it only makes the published path complete.
constexpr int pcNodePort = 41641;
// An app node counts as online while it keeps polling.
constexpr auto onlineWindow = std::chrono::seconds(15);
constexpr auto longestHang = std::chrono::seconds(120);

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) return {};
  return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// Secrets are kept as their digest, so the server's memory never holds one that works.
std::string digest(const std::string& s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), out, &len, EVP_sha256(), nullptr);
  return hex(out, len);
}

// A host name from outside becomes one DNS label.
std::string label(const std::string& host) {
  std::string out;
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    if (out.size() >= 63) break;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "node" : out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string str(const Json& o, const char* key, std::string fallback = "") {
  if (!o.is_object()) return fallback;
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void answer(httplib::Response& r, int status, const Json& body) {
  r.status = status;
  r.set_content(body.dump(), "application/json");
}

struct AppNode {
  std::string id;
  std::string hostName;
  std::string name;
  std::string nodeKey;
  // Every secret handed out for this node: a registration answered again (its node key came
  // back) must not undo an answer the node did get.
  std::vector<std::string> secretDigests;
  SteadyClock::time_point lastSeen;
};

class Coordinator {
 public:
  // The node server, so the "off" mode can close and reopen its port.
  httplib::Server* server_ = nullptr;
  int port_ = 0;

  Coordinator(Office& o, std::string key, std::string mode) : o_(o), key_(std::move(key)), mode_(std::move(mode)) {}

  void nodeRoutes(httplib::Server& s) {
    s.Post("/node/register", [this](const httplib::Request& q, httplib::Response& r) {
      if (!disturbed(r)) registerNode(q, r);
    });
    s.Get("/node/peers", [this](const httplib::Request& q, httplib::Response& r) {
      if (!disturbed(r)) peers(q, r);
    });
  }

  void adminRoutes(httplib::Server& s) {
    s.Post("/_sim/remove-node", [this](const httplib::Request& q, httplib::Response& r) { removeNodes(q, r); });
    s.Get("/_sim/nodes", [this](const httplib::Request&, httplib::Response& r) { listNodes(r); });
    s.Post("/_sim/coordinator", [this](const httplib::Request& q, httplib::Response& r) { setMode(q, r); });
  }

 private:
  // True when the mode answered the request instead of the route.
  bool disturbed(httplib::Response& r) {
    std::unique_lock lock(mu_);
    if (mode_ == "hang") {
      int gen = generation_;
      cv_.wait_for(lock, longestHang, [&] { return generation_ != gen; });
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
      r.set_content("<html><body>this is no coordination server</body></html>", "application/json");
      return true;
    }
    return false;
  }

  void registerNode(const httplib::Request& q, httplib::Response& r) {
    Json body = Json::parse(q.body, nullptr, false);
    if (!body.is_object()) return answer(r, 400, Json{{"error", "bad request"}});
    std::string key = str(body, "key");
    if (key.empty() || !sameSecret(key, key_)) {
      std::fprintf(stderr, "office-sim: coordinator: registration with a wrong key refused\n");
      return answer(r, 401, Json{{"error", "key refused"}});
    }
    std::string host = str(body, "host_name");
    std::string nodeKey = str(body, "node_key");
    std::string secret = randomHex(32);
    if (secret.empty()) return answer(r, 500, Json{{"error", "no randomness"}});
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
        known->second.secretDigests.push_back(digest(secret));
        known->second.lastSeen = SteadyClock::now();
        n = known->second;
      } else {
        n.id = "n" + std::to_string(nextId_++);
        n.hostName = host;
        n.name = uniqueName(label(host));
        n.nodeKey = nodeKey;
        n.secretDigests.push_back(digest(secret));
        n.lastSeen = SteadyClock::now();
        nodes_[n.id] = n;
      }
    }
    std::fprintf(stderr, "office-sim: coordinator: registered %s as %s%s\n", n.id.c_str(), n.name.c_str(),
                 again ? " again" : "");
    answer(r, 200, Json{{"node_id", n.id}, {"node_secret", secret}, {"name", n.name}});
  }

  // Called with mu_ held. Taken names get -1, -2, ... the way a mesh keeps names apart.
  std::string uniqueName(const std::string& base) {
    auto taken = [&](const std::string& name) {
      return std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& e) { return e.second.name == name; });
    };
    std::string name = base + meshDomain;
    for (int i = 1; taken(name); i++) name = base + "-" + std::to_string(i) + meshDomain;
    return name;
  }

  void peers(const httplib::Request& q, httplib::Response& r) {
    std::string auth = q.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    std::string secret = auth.rfind(bearer, 0) == 0 ? auth.substr(bearer.size()) : "";
    std::string want = secret.empty() ? "" : digest(secret);
    Json list = Json::array();
    {
      std::lock_guard lock(mu_);
      auto self = std::find_if(nodes_.begin(), nodes_.end(),
                               [&](const auto& e) {
                                 if (want.empty()) return false;
                                 return std::any_of(e.second.secretDigests.begin(), e.second.secretDigests.end(),
                                                    [&](const std::string& d) { return sameSecret(d, want); });
                               });
      if (self == nodes_.end()) return answer(r, 401, Json{{"error", "unknown node"}});
      auto now = SteadyClock::now();
      self->second.lastSeen = now;
      for (const auto& [id, n] : nodes_) {
        if (id == self->first) continue;
        list.push_back(Json{{"host_name", n.hostName},
                            {"name", n.name},
                            {"tags", Json::array()},
                            {"online", now - n.lastSeen < onlineWindow}});
      }
    }
    std::lock_guard lock(o_.mu);
    const Json& pcs = o_.description.contains("pcs") ? o_.description["pcs"] : Json::array();
    int index = 0;
    for (const auto& pc : pcs.is_array() ? pcs : Json::array()) {
      index++;
      if (!pc.is_object()) continue;
      std::string name = str(pc, "name");
      if (name.empty()) continue;
      bool online = true;
      if (auto it = pc.find("online"); it != pc.end() && it->is_boolean()) online = it->get<bool>();
      Json tags = Json::array({"tag:machine"});
      if (auto it = pc.find("tags"); it != pc.end() && it->is_array()) tags = *it;
      Json entry{{"host_name", name}, {"name", lower(name) + meshDomain}, {"tags", tags}, {"online", online}};
      // An offline PC has no path, as a mesh would report it.
      if (online)
        entry["endpoint"] =
            str(pc, "address", "127.0.0." + std::to_string(1 + index)) + ":" + std::to_string(pcNodePort);
      list.push_back(entry);
    }
    answer(r, 200, Json{{"peers", list}});
  }

  void removeNodes(const httplib::Request& q, httplib::Response& r) {
    Json body = Json::parse(q.body, nullptr, false);
    if (!body.is_object()) return answer(r, 400, Json{{"error", "bad request"}});
    bool all = body.contains("all") && body["all"].is_boolean() && body["all"].get<bool>();
    std::string host = lower(str(body, "host_name"));
    std::string id = str(body, "node_id");
    if (!all && host.empty() && id.empty()) return answer(r, 400, Json{{"error", "name a node or all"}});
    std::size_t removed = 0;
    {
      std::lock_guard lock(mu_);
      removed = std::erase_if(nodes_, [&](const auto& e) {
        return all || (!id.empty() && e.first == id) || (!host.empty() && lower(e.second.hostName) == host);
      });
    }
    std::fprintf(stderr, "office-sim: coordinator: removed %zu node(s)\n", removed);
    answer(r, 200, Json{{"removed", removed}});
  }

  void listNodes(httplib::Response& r) {
    std::lock_guard lock(mu_);
    Json list = Json::array();
    auto now = SteadyClock::now();
    for (const auto& [id, n] : nodes_) {
      list.push_back(Json{{"node_id", id},
                          {"host_name", n.hostName},
                          {"name", n.name},
                          {"node_key", n.nodeKey},
                          {"online", now - n.lastSeen < onlineWindow}});
    }
    answer(r, 200, Json{{"nodes", list}});
  }

  void setMode(const httplib::Request& q, httplib::Response& r) {
    Json body = Json::parse(q.body, nullptr, false);
    if (!body.is_object()) return answer(r, 400, Json{{"error", "bad request"}});
    std::string mode = str(body, "mode");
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
    if (mode == "off" && before != "off") {
      server_->stop();
    } else if (mode != "off" && before == "off") {
      httplib::Server* server = server_;
      int port = port_;
      std::thread([server, port] { server->listen("127.0.0.1", port); }).detach();
      for (int i = 0; i < 200 && !server->is_running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cv_.notify_all();
    std::fprintf(stderr, "office-sim: coordinator: %s\n", mode.c_str());
    answer(r, 200, Json{{"mode", mode}});
  }

  Office& o_;
  const std::string key_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string mode_;
  int generation_ = 0;
  int nextId_ = 1;
  std::map<std::string, AppNode> nodes_;
};

bool startCoordinator(Office& o, std::string& error) {
  std::string key, mode = "up", defaultPC = "studio-pc";
  {
    std::lock_guard lock(o.mu);
    Json& d = o.description;
    if (!d.contains("coordinator") || !d["coordinator"].is_object()) d["coordinator"] = Json::object();
    key = str(d["coordinator"], "key");
    mode = str(d["coordinator"], "mode", "up");
    // 88 characters, like the office's real keys.
    if (key.empty()) key = randomHex(44);
    if (key.empty()) {
      error = "no randomness for the key";
      return false;
    }
    // The web service hands out the same key with the network key answer.
    d["coordinator"]["key"] = key;
    if (d.contains("pcs") && d["pcs"].is_array() && !d["pcs"].empty()) defaultPC = str(d["pcs"][0], "name", defaultPC);
  }
  // Both live until the process ends; the office exits without unwinding.
  auto* server = new httplib::Server;
  auto* coordinator = new Coordinator(o, key, mode);
  coordinator->nodeRoutes(*server);
  server->set_read_timeout(5, 0);
  server->set_write_timeout(5, 0);
  int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    error = "cannot listen on 127.0.0.1";
    return false;
  }
  coordinator->server_ = server;
  coordinator->port_ = port;
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::lock_guard lock(o.mu);
  // Without the web service the admin routes stay on the coordinator's own address.
  coordinator->adminRoutes(o.admin ? *o.admin : *server);
  std::thread([server] { server->listen_after_bind(); }).detach();
  if (mode == "off") {
    // The address is known (the settings name it) but refuses, as when the coordinator is gone.
    for (int i = 0; i < 200 && !server->is_running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server->stop();
  }
  o.ready["coordinator"] = Json{{"url", url}, {"key", key}};
  o.settings["config"] = url + "\n" + key + "\n" + defaultPC + "\n";
  return true;
}

}  // namespace

OFFICE_MODULE("coordinator", 10, startCoordinator);

}  // namespace office
