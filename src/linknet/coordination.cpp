#include "linknet/coordination.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>

#include "core/json.h"
#include "linknet/socket.h"

namespace tvx::linknet::coord {

namespace {

bool numericAddress(const std::string& s) {
  in_addr a4{};
  in6_addr a6{};
  return ::inet_pton(AF_INET, s.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

// Only a numeric address may become a direct path: a name here would be resolved behind the
// node's back.
bool numericEndpoint(const std::string& s) {
  std::string host;
  int port = 0;
  if (!splitHostPort(s, host, port) || port <= 0) return false;
  return numericAddress(host);
}

// The secret travels in a header: only the visible ASCII a bearer token is made of.
bool headerToken(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string text(const json::Json& obj, const char* key) {
  std::string out;
  json::read(obj, key, out);
  return out;
}

// "10.77.0.0/24": a numeric address and a prefix length that fits it.
bool numericNetwork(const std::string& s) {
  auto slash = s.find('/');
  if (slash == std::string::npos || slash + 1 == s.size() || s.size() - slash > 4) return false;
  std::string host = s.substr(0, slash);
  std::string bits = s.substr(slash + 1);
  if (!std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int n = std::stoi(bits);
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return n <= 32;
  in6_addr a6{};
  return ::inet_pton(AF_INET6, host.c_str(), &a6) == 1 && n <= 128;
}

// A hub's tunnel fields are taken whole or not at all: half of them make no tunnel.
void readTunnel(const json::Json& doc, std::string& address, std::string& network, std::string& hubKey,
                std::string& hubEndpoint) {
  std::string a = text(doc, "tunnel_address"), n = text(doc, "tunnel_network"), k = text(doc, "hub_public_key"),
              e = text(doc, "hub_endpoint");
  if (!numericAddress(a) || !numericNetwork(n) || !validWireGuardKey(k) || !numericEndpoint(e)) return;
  address = a;
  network = n;
  hubKey = k;
  hubEndpoint = e;
}

}  // namespace

bool validWireGuardKey(std::string_view key) {
  if (key.size() != 44 || key[43] != '=') return false;
  for (std::size_t i = 0; i < 43; i++) {
    char c = key[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) {
      return false;
    }
  }
  // The last character before the padding carries two bits past the key's 32 bytes: they must be zero.
  unsigned char raw[33];
  if (EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key.data()), 44) != 33) return false;
  unsigned char again[45];
  EVP_EncodeBlock(again, raw, 32);
  return std::string_view(reinterpret_cast<const char*>(again), 44) == key;
}

std::string encodeIdentity(const Identity& id) {
  json::Json j = json::Json::object();
  j["control_url"] = id.controlURL;
  j["node_id"] = id.nodeId;
  j["node_key"] = id.nodeKey;
  j["node_secret"] = id.nodeSecret;
  j["host_name"] = id.hostName;
  j["name"] = id.name;
  if (!id.tunnelAddress.empty()) {
    j["tunnel_address"] = id.tunnelAddress;
    j["tunnel_network"] = id.tunnelNetwork;
    j["hub_public_key"] = id.hubPublicKey;
    j["hub_endpoint"] = id.hubEndpoint;
  }
  if (!id.wgPrivateKey.empty()) j["wg_private_key"] = id.wgPrivateKey;
  return json::dumpIndented(j) + "\n";
}

Result<Identity> decodeIdentity(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return Error("node state: not readable");
  Identity id;
  id.controlURL = text(*doc, "control_url");
  id.nodeId = text(*doc, "node_id");
  id.nodeKey = text(*doc, "node_key");
  id.nodeSecret = text(*doc, "node_secret");
  id.hostName = text(*doc, "host_name");
  id.name = text(*doc, "name");
  readTunnel(*doc, id.tunnelAddress, id.tunnelNetwork, id.hubPublicKey, id.hubEndpoint);
  if (std::string k = text(*doc, "wg_private_key"); validWireGuardKey(k)) id.wgPrivateKey = k;
  if (id.nodeId.empty() || id.nodeSecret.empty() || !headerToken(id.nodeSecret)) return Error("node state: no identity");
  return id;
}

std::string registerBody(const std::string& key, const std::string& hostName, const std::string& nodeKey,
                         const std::string& wgPublicKey) {
  json::Json j = json::Json::object();
  j["key"] = key;
  j["host_name"] = hostName;
  j["node_key"] = nodeKey;
  if (!wgPublicKey.empty()) j["wg_public_key"] = wgPublicKey;
  return json::dump(j);
}

Result<Registration> parseRegistration(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return Error("coordination server: unreadable registration");
  Registration r;
  r.nodeId = text(*doc, "node_id");
  r.nodeSecret = text(*doc, "node_secret");
  r.name = text(*doc, "name");
  readTunnel(*doc, r.tunnelAddress, r.tunnelNetwork, r.hubPublicKey, r.hubEndpoint);
  if (r.nodeId.empty() || r.nodeSecret.empty() || !headerToken(r.nodeSecret)) {
    return Error("coordination server: unreadable registration");
  }
  return r;
}

Result<std::vector<Peer>> parsePeers(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return Error("coordination server: unreadable peer list");
  const json::Json* list = json::member(*doc, "peers");
  if (!list || !list->is_array()) return Error("coordination server: unreadable peer list");
  std::vector<Peer> peers;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    Peer p;
    p.hostName = text(item, "host_name");
    p.dnsName = text(item, "name");
    if (const json::Json* tags = json::member(item, "tags"); tags && tags->is_array()) {
      for (const auto& t : *tags) {
        if (t.is_string()) p.tags.push_back(t.get<std::string>());
      }
    }
    json::read(item, "online", p.online);
    std::string endpoint = text(item, "endpoint");
    if (numericEndpoint(endpoint)) p.curAddr = endpoint;
    p.relay = text(item, "relay");
    if (std::string t = text(item, "tunnel_address"); numericAddress(t)) p.tunnelAddr = t;
    peers.push_back(std::move(p));
  }
  return peers;
}

}  // namespace tvx::linknet::coord
