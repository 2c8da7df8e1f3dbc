/*
 * Runs the office's WireGuard hub with its coordination server. parseConfig turns JSON text into a
 * checked Config; start then loads the keys, brings the interface up, adds the PCs and the saved
 * nodes as peers, and opens the node and admin ports. The Coordinator calls back through hooks:
 * admit gives a registering node an address and makes it a peer, while observe turns WireGuard's
 * counters into online states. One set of taken addresses covers hub, PCs and nodes. stop ends the
 * servers and the watcher before it takes the interface down.
 */
#include "hub.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "core/files.h"
#include "linknet/coordination.h"
#include "linknet/socket.h"
#include "pc_config.h"
#include "secrets.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
using coordination::str;
using tvx::Error;

// WireGuard drops a session this long after its handshake.
constexpr std::int64_t rejectAfterSeconds = 180;

bool oneLabel(const std::string& s) {
  // label() turns a host name into a DNS label, so a name it leaves unchanged already is one; 63
  // is the DNS limit for a label.
  return !s.empty() && s.size() <= 63 && coordination::label(s) == s;
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

tvx::Result<std::string> keyFromFile(const std::string& path) {
  auto text = tvx::files::read(path);
  if (!text) return Error("cannot read " + path);
  // The newline that keyPairIn and loadKeys write after a key is cut off below, as are trailing
  // spaces and carriage returns.
  std::string k = *text;
  while (!k.empty() && (k.back() == '\n' || k.back() == '\r' || k.back() == ' ')) k.pop_back();
  return k;
}

struct KeyPair {
  std::string privateKey, publicKey;
};

// The key pair kept in `path` (private key only, mode 0600), made there the first time.
tvx::Result<KeyPair> keyPairIn(const std::string& path) {
  // An existing file is used as it is, so the key pair survives restarts. A new key is read back
  // like an old one, and the public half is derived rather than stored.
  if (!tvx::files::exists(path)) {
    auto k = generateKey();
    if (!k) return k.error();
    if (auto w = tvx::files::write(path, *k + "\n", 0600); !w) return w.error();
  }
  auto priv = keyFromFile(path);
  if (!priv) return priv.error();
  auto pub = publicKeyOf(*priv);
  if (!pub) return pub.error();
  return KeyPair{*priv, *pub};
}

}  // namespace

tvx::Result<Config> parseConfig(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is no object either, so
  // both cases end in the error below.
  Json d = Json::parse(text, nullptr, false);
  if (!d.is_object()) return Error("the configuration is no JSON object");
  Config c;
  // The field's present value is the fallback, so a missing or non-text key keeps the default from
  // Config.
  auto take = [&](const char* key, std::string& out) { out = str(d, key, out); };
  take("interface", c.interface);
  take("wireguard", c.wireguard);
  take("endpoint", c.endpoint);
  take("pc_endpoint", c.pcEndpoint);
  take("network", c.network);
  take("address", c.address);
  take("listen", c.listen);
  take("admin_listen", c.adminListen);
  take("state_dir", c.stateDir);
  take("key_file", c.keyFile);
  auto number = [&](const char* key, int& out) {
    if (d.contains(key) && d[key].is_number_integer()) out = d[key].get<int>();
  };
  number("listen_port", c.listenPort);
  number("keepalive_s", c.keepaliveSeconds);
  number("online_window_s", c.onlineWindowSeconds);
  // Linux has room for 15 characters in an interface name.
  if (c.interface.empty() || c.interface.size() > 15 ||
      c.interface.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
    return Error("interface: a name of up to 15 letters and digits");
  if (c.wireguard != "auto" && c.wireguard != "kernel" && c.wireguard != "wireguard-go")
    return Error("wireguard: auto, kernel or wireguard-go");
  std::string host;
  int port = 0;
  if (!tvx::linknet::splitHostPort(c.endpoint, host, port) || port <= 0 || !parseAddress(host))
    return Error("endpoint: the numeric ip:port that nodes reach the hub's UDP port at");
  if (c.pcEndpoint.empty()) c.pcEndpoint = c.endpoint;
  if (c.listenPort <= 0 || c.listenPort > 65535) return Error("listen_port: a UDP port");
  if (c.stateDir.empty()) return Error("state_dir: the folder of the hub's keys and records");
  if (c.keepaliveSeconds < 1 || c.keepaliveSeconds > 600) return Error("keepalive_s: 1 to 600");
  // Zero means derived: a keepalive of 25 s gives a window of 60 s, so two silent intervals still
  // count as online.
  if (c.onlineWindowSeconds == 0) c.onlineWindowSeconds = 2 * c.keepaliveSeconds + 10;
  auto net = parseNetwork(c.network);
  if (!net) return Error("network: an IPv4 network such as 10.77.0.0/24");
  auto hubAddr = parseAddress(c.address);
  if (!hubAddr || !net->contains(*hubAddr)) return Error("address: the hub's address inside the network");
  std::set<std::string> names;
  // Starting with the hub's own address makes a PC that claims it fail as taken.
  std::set<std::uint32_t> addresses{*hubAddr};
  if (d.contains("pcs") && !d["pcs"].is_array()) return Error("pcs: a list");
  for (const auto& p : d.value("pcs", Json::array())) {
    PcEntry pc;
    pc.name = str(p, "name");
    pc.address = str(p, "address");
    // The name becomes a file name and a name in the mesh: one DNS label, nothing else.
    if (!oneLabel(pc.name)) return Error("pcs: name \"" + pc.name + "\" is not one lower-case DNS label");
    if (!names.insert(pc.name).second) return Error("pcs: " + pc.name + " twice");
    auto a = parseAddress(pc.address);
    if (!a || !net->contains(*a) || *a == net->base) return Error("pcs: " + pc.name + ": address outside the network");
    if (!addresses.insert(*a).second) return Error("pcs: " + pc.name + ": address taken");
    pc.tags = {"tag:machine"};
    // A tags list replaces the default tag, even when it is empty; entries that are not text are
    // left out.
    if (p.contains("tags") && p["tags"].is_array()) {
      pc.tags.clear();
      for (const auto& t : p["tags"]) {
        if (t.is_string()) pc.tags.push_back(t.get<std::string>());
      }
    }
    c.pcs.push_back(pc);
  }
  return c;
}

Hub::Hub(Config c) : c_(std::move(c)) {}

Hub::~Hub() { stop(); }

// Runs before the interface comes up, which is given hub.key, and before setUpPcs, which writes
// the hub's public key into the PCs' files.
tvx::Status Hub::loadKeys() {
  if (auto made = tvx::files::makeDirs(c_.stateDir + "/pcs", 0700); !made) return made;
  ::chmod(c_.stateDir.c_str(), 0700);
  auto hubKeys = keyPairIn(c_.stateDir + "/hub.key");
  if (!hubKeys) return hubKeys.error();
  hubPublicKey_ = hubKeys->publicKey;
  keyFile_ = c_.keyFile.empty() ? c_.stateDir + "/preauth.key" : c_.keyFile;
  if (!tvx::files::exists(keyFile_)) {
    // A key file named in the configuration must exist already; just the default preauth.key is
    // made on a first start.
    if (!c_.keyFile.empty()) return Error("cannot read the key file " + keyFile_);
    std::string k = coordination::randomHex(44);
    if (k.empty()) return Error("no randomness for the key");
    if (auto w = tvx::files::write(keyFile_, k + "\n", 0600); !w) return w;
  }
  auto key = keyFromFile(keyFile_);
  if (!key) return key.error();
  if (key->size() < 16) return Error("the key in " + keyFile_ + " is too short to guard the office");
  preauthKey_ = *key;
  return {};
}

// Needs wg_, net_ and hubPublicKey_ set. The .conf files are written anew at each start, so a
// changed endpoint or keepalive reaches them while the PCs' keys stay the same.
tvx::Status Hub::setUpPcs() {
  for (auto& pc : c_.pcs) {
    auto keys = keyPairIn(c_.stateDir + "/pcs/" + pc.name + ".key");
    if (!keys) return keys.error();
    pc.publicKey = keys->publicKey;
    pcKeys_.insert(pc.publicKey);
    PcTunnel t{pc.name, keys->privateKey, pc.address, net_.prefix, hubPublicKey_, c_.pcEndpoint, net_.text(), c_.keepaliveSeconds};
    pc.configFile = c_.stateDir + "/pcs/" + pc.name + ".conf";
    if (auto w = tvx::files::write(pc.configFile, wgQuickConfig(t), 0600); !w) return w;
    // The /32 ties the peer to this one address, so WireGuard drops packets from it that carry
    // another source address.
    if (auto s = wg_->setPeer(pc.publicKey, pc.address + "/32"); !s) return s;
    // Dereferenced unchecked: this relies on parseConfig having accepted the address.
    taken_.insert(*parseAddress(pc.address));
  }
  return {};
}

// Called through the changed hook, under the coordinator's lock. A failed write is reported but
// does not undo the registration.
void Hub::saveNodes(const std::vector<coordination::AppNode>& nodes) {
  auto w = tvx::files::write(c_.stateDir + "/nodes.json", coordination::encodeNodes(nodes).dump(2) + "\n", 0600);
  if (!w) std::fprintf(stderr, "office-hub: cannot save the nodes: %s\n", w.error().text().c_str());
}

// Called through the admit hook under the coordinator's lock. The node's key and the taken address
// are recorded after WireGuard has accepted the peer, so a new node refused on the way reserves no
// address.
bool Hub::admit(coordination::AppNode& n, bool again, const Json& request, Json& answer, int& status,
                std::string& error) {
  std::string key = str(request, "wg_public_key");
  if (!tvx::linknet::coord::validWireGuardKey(key)) {
    status = 400;
    error = "wg_public_key: a WireGuard public key is needed to join this office";
    return false;
  }
  // WireGuard knows a peer by its public key, so admitting a PC's key would move that PC's peer to
  // the node's address.
  if (key == hubPublicKey_ || pcKeys_.count(key)) {
    status = 409;
    error = "wg_public_key: taken";
    return false;
  }
  std::string oldKey = again ? n.wgKey : "";
  // A node that registers again keeps the tunnel address it had; a new one, or one without an
  // address, gets a free one.
  if (!again || n.tunnelAddress.empty()) {
    auto a = freeAddress(net_, taken_);
    if (!a) {
      status = 503;
      error = "the office network is full";
      return false;
    }
    n.tunnelAddress = addressText(*a);
  }
  // A node that comes back with a new key must lose its old peer, or the old key would still be
  // known to the interface.
  if (!oldKey.empty() && oldKey != key) (void)wg_->removePeer(oldKey);
  if (auto s = wg_->setPeer(key, n.tunnelAddress + "/32"); !s) {
    status = 500;
    error = s.error().text();
    return false;
  }
  n.wgKey = key;
  taken_.insert(*parseAddress(n.tunnelAddress));
  answer["tunnel_address"] = n.tunnelAddress;
  answer["tunnel_network"] = net_.text();
  answer["hub_public_key"] = hubPublicKey_;
  answer["hub_endpoint"] = c_.endpoint;
  return true;
}

// Runs on the watcher thread and for peer lists, so seenMu_ guards rxSeen_. If the dump fails the
// result is empty, and officePeers then shows the PCs as offline.
Json Hub::observe() {
  Json seen = Json::object();
  auto dump = wg_->dump();
  if (!dump) return seen;
  std::int64_t t = now();
  std::lock_guard lock(seenMu_);
  for (const auto& [key, p] : *dump) {
    auto& [rx, when] = rxSeen_[key];
    // Any change counts as traffic, including a counter that has started again from a lower value.
    if (p.rxBytes != rx) {
      rx = p.rxBytes;
      when = t;
    }
    // A recent handshake alone is not enough: with a 60 s window, a peer that shook hands 100 s
    // ago but last sent bytes 70 s ago is offline.
    bool online = p.latestHandshake > 0 && t - p.latestHandshake < rejectAfterSeconds && p.rxBytes > 0 &&
                  t - when < c_.onlineWindowSeconds;
    seen[key] = Json{{"online", online}, {"endpoint", p.endpoint}};
  }
  return seen;
}

tvx::Status Hub::start() {
  auto net = parseNetwork(c_.network);
  if (!net) return Error("network");
  net_ = *net;
  hubAddress_ = *parseAddress(c_.address);
  taken_.insert(hubAddress_);
  if (auto s = loadKeys(); !s) return s;
  InterfaceOptions io{c_.interface, c_.stateDir + "/hub.key", c_.listenPort,
                      c_.address + "/" + std::to_string(net_.prefix), c_.wireguard, c_.stateDir + "/wireguard-go.log"};
  auto wg = WgInterface::up(io);
  if (!wg) return wg.error();
  wg_ = std::move(*wg);
  // PCs come before the saved nodes, so when the configuration now gives a PC an address that a
  // node had, the PC keeps it and the node is dropped below.
  if (auto s = setUpPcs(); !s) return s;

  std::vector<coordination::AppNode> nodes;
  if (auto text = tvx::files::read(c_.stateDir + "/nodes.json"); text) {
    nodes = coordination::decodeNodes(Json::parse(*text, nullptr, false));
  }
  for (auto it = nodes.begin(); it != nodes.end();) {
    auto a = parseAddress(it->tunnelAddress);
    // setPeer stands last, so it runs just for an address that passed the other checks; a failure
    // there drops the node too.
    if (!a || !net_.contains(*a) || taken_.count(*a) || !wg_->setPeer(it->wgKey, it->tunnelAddress + "/32")) {
      std::fprintf(stderr, "office-hub: node %s of the last run dropped\n", it->id.c_str());
      it = nodes.erase(it);
      continue;
    }
    taken_.insert(*a);
    ++it;
  }

  coordination::Hooks hooks;
  hooks.admit = [this](coordination::AppNode& n, bool again, const Json& q, Json& a, int& st, std::string& e) {
    return admit(n, again, q, a, st, e);
  };
  // Taking the address out of taken_ lets freeAddress hand it out again.
  hooks.forgotten = [this](const coordination::AppNode& n) {
    if (!n.wgKey.empty()) (void)wg_->removePeer(n.wgKey);
    if (auto a = parseAddress(n.tunnelAddress)) taken_.erase(*a);
  };
  hooks.observe = [this] { return observe(); };
  // Online is raised here but never lowered, so a node without fresh tunnel traffic keeps whatever
  // the entry already said.
  hooks.describe = [](const coordination::AppNode& n, const Json& seen, Json& entry) {
    entry["tunnel_address"] = n.tunnelAddress;
    if (auto it = seen.find(n.wgKey); it != seen.end()) {
      if ((*it)["online"].get<bool>()) entry["online"] = true;
      if (!(*it)["endpoint"].get<std::string>().empty()) entry["endpoint"] = (*it)["endpoint"];
    }
  };
  // Online comes from the tunnel alone for a PC, and its endpoint is listed just while it is
  // online.
  hooks.officePeers = [this](const Json& seen) {
    Json list = Json::array();
    for (const auto& pc : c_.pcs) {
      bool online = false;
      Json entry{{"host_name", pc.name}, {"name", pc.name + coordination::meshDomain}, {"tags", pc.tags}};
      std::string endpoint;
      if (auto it = seen.find(pc.publicKey); it != seen.end()) {
        online = (*it)["online"].get<bool>();
        endpoint = (*it)["endpoint"].get<std::string>();
      }
      entry["online"] = online;
      if (online && !endpoint.empty()) entry["endpoint"] = endpoint;
      entry["tunnel_address"] = pc.address;
      list.push_back(entry);
    }
    return list;
  };
  hooks.changed = [this](const std::vector<coordination::AppNode>& all) { saveNodes(all); };
  // Comes after the PCs and nodes are set, because it goes through the interface's present peers.
  restoreEndpoints();
  // Looking every second dates a change in the byte counters close to when it happened; otherwise
  // old traffic would seem fresh at the next peer list.
  watcher_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      observe();
      std::unique_lock lock(watchMu_);
      // The predicate stays false, so the wait ends by its timeout or at once by a stop request.
      watchCv_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    }
  });
  coordinator_ = std::make_unique<coordination::Coordinator>(preauthKey_, "up", std::move(hooks));
  // The nodes are restored before the ports open, so a node polling right after a restart is
  // already known.
  coordinator_->restore(nodes);

  // Binds on the calling thread, so a port in use fails start; just the accept loop moves to a
  // thread of its own. Port 0 takes a free port, and url gets the real number.
  auto serve = [this](httplib::Server& s, const std::string& where, std::string& url) -> tvx::Status {
    std::string host;
    int port = 0;
    if (!tvx::linknet::splitHostPort(where, host, port) || port < 0) return Error("cannot listen on " + where);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    if (port == 0) {
      port = s.bind_to_any_port(host);
      if (port <= 0) return Error("cannot listen on " + where);
    } else if (!s.bind_to_port(host, port)) {
      return Error("cannot listen on " + where);
    }
    url = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    threads_.emplace_back([&s] { s.listen_after_bind(); });
    return {};
  };
  coordinator_->nodeRoutes(nodeServer_);
  coordinator_->adminRoutes(adminServer_, "/admin");
  if (auto s = serve(nodeServer_, c_.listen, nodeURL_); !s) return s;
  if (auto s = serve(adminServer_, c_.adminListen, adminURL_); !s) return s;
  // Without forwarding the kernel passes no packets between peers. This is a warning, not an
  // error, so the hub starts anyway.
  if (auto f = tvx::files::read("/proc/sys/net/ipv4/ip_forward"); f && f->rfind("1", 0) != 0) {
    std::fprintf(stderr, "office-hub: net.ipv4.ip_forward is off, so nodes reach no PC\n");
  }
  return {};
}

// Meaningful after start, which fills in the URLs and keys. It gives the paths of the key and
// config files, not their contents.
Json Hub::ready() const {
  Json pcs = Json::array();
  for (const auto& pc : c_.pcs) {
    pcs.push_back(Json{{"name", pc.name}, {"address", pc.address}, {"public_key", pc.publicKey}, {"config", pc.configFile}});
  }
  return Json{{"coordinator", nodeURL_},
              {"admin", adminURL_},
              {"key_file", keyFile_},
              {"hub_public_key", hubPublicKey_},
              {"endpoint", c_.endpoint},
              {"network", net_.text()},
              {"address", c_.address},
              {"pcs", pcs}};
}

// The threads are joined before wg_ is reset, since the hooks and the watcher use it. Endpoints
// are saved while the interface is still there to be read. The destructor may call this again: it
// then finds no threads and no wg_.
void Hub::stop() {
  nodeServer_.stop();
  adminServer_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  if (wg_) {
    saveEndpoints();
    wg_->down();
    wg_.reset();
  }
}

// Peers keep their sessions through a restart of the hub and would not shake hands again for
// minutes; knowing where they were, the hub starts the handshake itself.
void Hub::saveEndpoints() {
  auto dump = wg_->dump();
  if (!dump) return;
  Json seen = Json::object();
  for (const auto& [key, p] : *dump) {
    // A peer that has not been heard from has no endpoint worth keeping.
    if (!p.endpoint.empty()) seen[key] = p.endpoint;
  }
  (void)tvx::files::write(c_.stateDir + "/endpoints.json", seen.dump(2) + "\n", 0600);
}

// Does nothing on a first start, when the file is missing. Saved keys that are no longer peers are
// passed over, so a removed node does not come back.
void Hub::restoreEndpoints() {
  auto text = tvx::files::read(c_.stateDir + "/endpoints.json");
  if (!text) return;
  Json seen = Json::parse(*text, nullptr, false);
  auto peers = wg_->dump();
  if (!seen.is_object() || !peers) return;
  for (const auto& [key, p] : *peers) {
    if (auto it = seen.find(key); it != seen.end() && it->is_string()) (void)wg_->setEndpoint(key, it->get<std::string>());
  }
}

}  // namespace hub
