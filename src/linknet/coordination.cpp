/*
 * Translates between the coordination server's JSON or the saved node state and the node's own
 * structs, without any input or output itself. The decoding functions refuse a body that is not a
 * JSON object. An identity or a registration also needs an id and a secret fit for a header,
 * whereas a peer list drops entries that are not objects and keeps the rest.
 */
#include "linknet/coordination.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/json.h"
#include "linknet/socket.h"

namespace tvx::linknet::coord {

namespace {

// Only a numeric address may become a direct path: a name here would be resolved behind the
// node's back.
bool numericEndpoint(const std::string& s) {
  std::string host;
  int port = 0;
  if (!splitHostPort(s, host, port) || port <= 0) return false;
  in_addr a4{};
  in6_addr a6{};
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The secret travels in a header: only the visible ASCII a bearer token is made of.
bool headerToken(const std::string& s) {
  // An empty string passes, so callers test for that first. Bytes from 0x80 up fail whether char
  // is signed or not, being either negative or above 0x7E.
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string text(const json::Json& obj, const char* key) {
  std::string out;
  json::read(obj, key, out);
  return out;
}

}  // namespace

// The member names must match those decodeIdentity reads, or a saved identity cannot be loaded
// again.
std::string encodeIdentity(const Identity& id) {
  json::Json j = json::Json::object();
  j["control_url"] = id.controlURL;
  j["node_id"] = id.nodeId;
  j["node_key"] = id.nodeKey;
  j["node_secret"] = id.nodeSecret;
  j["host_name"] = id.hostName;
  j["name"] = id.name;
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
  // Only the id and the secret are required; the other members may be empty.
  if (id.nodeId.empty() || id.nodeSecret.empty() || !headerToken(id.nodeSecret)) return Error("node state: no identity");
  return id;
}

std::string registerBody(const std::string& key, const std::string& hostName, const std::string& nodeKey) {
  json::Json j = json::Json::object();
  j["key"] = key;
  j["host_name"] = hostName;
  j["node_key"] = nodeKey;
  return json::dump(j);
}

Result<Registration> parseRegistration(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return Error("coordination server: unreadable registration");
  Registration r;
  r.nodeId = text(*doc, "node_id");
  r.nodeSecret = text(*doc, "node_secret");
  r.name = text(*doc, "name");
  // The same test as in decodeIdentity, so a secret accepted here is not refused when the saved
  // identity is read back.
  if (r.nodeId.empty() || r.nodeSecret.empty() || !headerToken(r.nodeSecret)) {
    return Error("coordination server: unreadable registration");
  }
  return r;
}

Result<std::vector<Peer>> parsePeers(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return Error("coordination server: unreadable peer list");
  const json::Json* list = json::member(*doc, "peers");
  // An empty array is a valid list without peers; an absent one is an error.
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
    // An endpoint given as a host name is not copied to curAddr, but the peer still joins the list
    // with its relay.
    if (numericEndpoint(endpoint)) p.curAddr = endpoint;
    p.relay = text(item, "relay");
    peers.push_back(std::move(p));
  }
  return peers;
}

}  // namespace tvx::linknet::coord
