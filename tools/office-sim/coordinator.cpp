// The office's coordination server: the shared server of our node protocol, in which every
// office PC of the description is a registered node tagged "tag:machine".
//
// Node routes on the coordinator's own address, admin routes under "/_sim" on the web service's
// address (loopback only); both are described in tools/coordination/coordinator.h.
//
// Description: "coordinator": {"key": "" (generated when empty), "mode": "up" (or any mode of the
// admin route, from the start)}; each of "pcs"
// gives "name", "address" (127.0.0.N), "online" and optionally "tags".
//
// An office behind a WireGuard hub (tools/office-hub) names it instead: "coordinator": {"hub":
// "http://HUB:8080", "key": the hub's pre-authorisation key}. Then no coordination server starts
// here; the web service hands out the hub's address and key, and the app's node runs on WireGuard.
#include <chrono>
#include <string>
#include <thread>

#include "coordinator.h"
#include "office.h"
#include "secrets.h"

namespace office {
namespace {

using coordination::lower;
using coordination::str;

// The port a PC's node would take direct traffic on; it only makes the published path complete.
constexpr int pcNodePort = 41641;

Json describedPcs(Office& o) {
  Json list = Json::array();
  std::lock_guard lock(o.mu);
  const Json& pcs = o.description.contains("pcs") ? o.description["pcs"] : Json::array();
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
    Json entry{{"host_name", name},
               {"name", lower(name) + coordination::meshDomain},
               {"tags", tags},
               {"online", online}};
    // An offline PC has no path, as a mesh would report it.
    if (online)
      entry["endpoint"] =
          str(pc, "address", "127.0.0." + std::to_string(1 + index)) + ":" + std::to_string(pcNodePort);
    list.push_back(entry);
  }
  return list;
}

// The office's network is the hub's: the app's settings point at it, and nothing listens here.
bool useHub(Office& o, const std::string& hub, std::string& error) {
  std::lock_guard lock(o.mu);
  std::string key = str(o.description["coordinator"], "key");
  if (key.empty()) {
    error = "a hub needs its pre-authorisation key in \"coordinator\": {\"key\": ...}";
    return false;
  }
  std::string defaultPC = str(o.description["coordinator"], "default_pc", "studio-pc");
  // The hub's key stays out of the ready file, as the hub keeps it out of its own.
  o.ready["coordinator"] = Json{{"url", hub}, {"hub", true}};
  o.settings["config"] = hub + "\n" + key + "\n" + defaultPC + "\n";
  o.settings["node_backend"] = "wireguard";
  return true;
}

bool startCoordinator(Office& o, std::string& error) {
  std::string key, mode = "up", defaultPC = "studio-pc", hub;
  {
    std::lock_guard lock(o.mu);
    Json& d = o.description;
    if (!d.contains("coordinator") || !d["coordinator"].is_object()) d["coordinator"] = Json::object();
    hub = str(d["coordinator"], "hub");
  }
  if (!hub.empty()) return useHub(o, hub, error);
  {
    std::lock_guard lock(o.mu);
    Json& d = o.description;
    if (!d.contains("coordinator") || !d["coordinator"].is_object()) d["coordinator"] = Json::object();
    key = str(d["coordinator"], "key");
    mode = str(d["coordinator"], "mode", "up");
    // 88 characters, like the office's real keys.
    if (key.empty()) key = coordination::randomHex(44);
    if (key.empty()) {
      error = "no randomness for the key";
      return false;
    }
    // The web service hands out the same key with the network key answer.
    d["coordinator"]["key"] = key;
    if (d.contains("pcs") && d["pcs"].is_array() && !d["pcs"].empty()) defaultPC = str(d["pcs"][0], "name", defaultPC);
  }
  coordination::Hooks hooks;
  hooks.officePeers = [&o](const coordination::Json&) { return describedPcs(o); };
  // Both live until the process ends; the office exits without unwinding.
  auto* server = new httplib::Server;
  auto* coordinator = new coordination::Coordinator(key, mode, std::move(hooks));
  coordinator->nodeRoutes(*server);
  server->set_read_timeout(5, 0);
  server->set_write_timeout(5, 0);
  int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    error = "cannot listen on 127.0.0.1";
    return false;
  }
  coordinator->serveOn(server, "127.0.0.1", port);
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::lock_guard lock(o.mu);
  // Without the web service the admin routes stay on the coordinator's own address.
  coordinator->adminRoutes(o.admin ? *o.admin : *server, "/_sim");
  std::thread([server] { server->listen_after_bind(); }).detach();
  if (mode == "off") {
    // The address is known (the settings name it) but refuses, as when the coordinator is gone.
    for (int i = 0; i < 200 && !server->is_running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server->stop();
  }
  o.ready["coordinator"] = Json{{"url", url}, {"key", key}};
  o.settings["config"] = url + "\n" + key + "\n" + defaultPC + "\n";
  // This server publishes addresses and carries no tunnel: the node must dial in the clear.
  o.settings["node_backend"] = "coordinated";
  return true;
}

}  // namespace

OFFICE_MODULE("coordinator", 10, startCoordinator);

}  // namespace office
