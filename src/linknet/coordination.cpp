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
  // An empty string passes, so callers test for that first. Bytes from 0x80 up fail whether char
  // is signed or not, being either negative or above 0x7E.
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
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
template <class R>
void keepWholeTunnel(R& r) {
  if (numericAddress(r.tunnelAddress) && numericNetwork(r.tunnelNetwork) && validWireGuardKey(r.hubPublicKey) &&
      numericEndpoint(r.hubEndpoint)) {
    return;
  }
  r.tunnelAddress.clear();
  r.tunnelNetwork.clear();
  r.hubPublicKey.clear();
  r.hubEndpoint.clear();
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

std::string encodeIdentity(const Identity& id) { return json::dumpIndented(json::encode(id)) + "\n"; }

Result<Identity> decodeIdentity(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return Error("node state: not readable");
  Identity id;
  json::readFields(*doc, id);
  keepWholeTunnel(id);
  if (!validWireGuardKey(id.wgPrivateKey)) id.wgPrivateKey.clear();
  if (id.nodeId.empty() || id.nodeSecret.empty() || !headerToken(id.nodeSecret)) return Error("node state: no identity");
  return id;
}

std::string registerBody(const std::string& key, const std::string& hostName, const std::string& nodeKey,
                         const std::string& wgPublicKey) {
  return json::dump(json::encode(RegisterRequest{key, hostName, nodeKey, wgPublicKey}));
}

Result<Registration> parseRegistration(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return Error("coordination server: unreadable registration");
  Registration r;
  json::readFields(*doc, r);
  keepWholeTunnel(r);
  if (r.nodeId.empty() || r.nodeSecret.empty() || !headerToken(r.nodeSecret)) {
    return Error("coordination server: unreadable registration");
  }
  return r;
}

Result<std::vector<Peer>> parsePeers(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return Error("coordination server: unreadable peer list");
  const json::Json* list = json::member(*doc, "peers");
  std::vector<Peer> peers;
  if (!list || !json::decode(*list, peers)) return Error("coordination server: unreadable peer list");
  for (Peer& p : peers) {
    if (!numericEndpoint(p.curAddr)) p.curAddr.clear();
    if (!numericAddress(p.tunnelAddr)) p.tunnelAddr.clear();
  }
  return peers;
}

}  // namespace tvx::linknet::coord
