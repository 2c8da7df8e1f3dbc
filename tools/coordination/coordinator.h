#pragma once
// The coordination server of our node protocol: nodes register with the office's
// pre-authorisation key and poll the peer list. What the office adds (its PCs, a tunnel for each
// node) comes in through hooks, so the demo office and the WireGuard hub share one server.
//
// Node routes:
//   POST /node/register {"key","host_name","node_key","wg_public_key"} -> {"node_id","node_secret","name",...};
//                       401 wrong key; a node key registered before gets the same node (and
//                       name) with one more secret
//   GET  /node/peers    Authorization: Bearer <node_secret> -> {"peers":[...]}; 401 unknown node
//
// Admin routes, under a prefix of the caller's ("/_sim" for the demo office):
//   POST {prefix}/remove-node  {"host_name": ...} or {"node_id": ...} or {"all": true}
//                              Forgets app nodes, so their next poll is answered 401.
//   GET  {prefix}/nodes        The registered app nodes, without secrets.
//   POST {prefix}/coordinator  {"down": true|false} or {"mode": "up"|"down"|"hang"|"garbage"|"off"}
//                              down answers 503, hang holds each node request until the mode
//                              changes, garbage answers 200 with a body that is not JSON, off
//                              closes the node port so connections are refused.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace coordination {

using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

inline constexpr const char* meshDomain = ".office.mesh.";

struct AppNode {
  std::string id;
  std::string hostName;
  std::string name;
  std::string nodeKey;
  std::string wgKey;          // its WireGuard public key, when it brought one
  std::string tunnelAddress;  // given by a hub
  // Every secret handed out for this node: a registration answered again (its node key came
  // back) must not undo an answer the node did get.
  std::vector<std::string> secretDigests;
  SteadyClock::time_point lastSeen;
};

// A node as the server's state file keeps it; when it was last seen is not kept.
inline auto jsonFields(const AppNode*) {
  using tvx::json::field;
  return std::tuple{field("node_id", &AppNode::id),
                    field("host_name", &AppNode::hostName),
                    field("name", &AppNode::name),
                    field("node_key", &AppNode::nodeKey),
                    field("wg_public_key", &AppNode::wgKey),
                    field("tunnel_address", &AppNode::tunnelAddress),
                    field("secret_digests", &AppNode::secretDigests, tvx::json::Read::eachThatFits)};
}

struct Hooks {
  // Admits a registration before it is answered, adding its own fields to the answer. A false
  // answer refuses it with `status` and `error`. Runs under the server's lock.
  std::function<bool(AppNode& node, bool again, const Json& request, Json& answer, int& status,
                     std::string& error)>
      admit;
  // A node forgotten by an admin; runs under the server's lock.
  std::function<void(const AppNode&)> forgotten;
  // Asked once per peer list, outside the server's lock (a hub reads its interface here).
  std::function<Json()> observe;
  // How an app node appears to the others; by default online while it keeps polling.
  std::function<void(const AppNode&, const Json& observed, Json& entry)> describe;
  // The office's own peers (its PCs), as entries of the peer list.
  std::function<Json(const Json& observed)> officePeers;
  // The registered nodes changed (a hub keeps them across restarts); runs under the lock.
  std::function<void(const std::vector<AppNode>&)> changed;
};

// A host name from outside becomes one DNS label.
std::string label(const std::string& host);
std::string lower(std::string s);
// A text member, or the fallback.
std::string str(const Json& o, const char* key, std::string fallback = "");

class Coordinator {
 public:
  Coordinator(std::string key, std::string mode, Hooks hooks);

  // Registered nodes from an earlier run, as `changed` was given them.
  void restore(std::vector<AppNode> nodes);
  void nodeRoutes(httplib::Server& s);
  void adminRoutes(httplib::Server& s, const std::string& prefix);
  // Forgets the matching app nodes; answers how many.
  std::size_t remove(bool all, const std::string& hostName, const std::string& nodeId);
  Json listNodes();

  // The node server and where it listens, so the "off" mode can close and reopen it.
  void serveOn(httplib::Server* server, std::string host, int port);

  static constexpr auto onlineWindow = std::chrono::seconds(15);

 private:
  bool disturbed(httplib::Response& r);
  void registerNode(const httplib::Request& q, httplib::Response& r);
  std::string uniqueName(const std::string& base);
  void peers(const httplib::Request& q, httplib::Response& r);
  void setMode(const httplib::Request& q, httplib::Response& r);
  std::vector<AppNode> all() const;

  const std::string key_;
  Hooks hooks_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string mode_;
  int generation_ = 0;
  int nextId_ = 1;
  std::map<std::string, AppNode> nodes_;
  httplib::Server* server_ = nullptr;
  std::string host_;
  int port_ = 0;
};

// Node records as a hub keeps them in its state file, secrets as digests only.
Json encodeNodes(const std::vector<AppNode>& nodes);
std::vector<AppNode> decodeNodes(const Json& doc);

}  // namespace coordination
