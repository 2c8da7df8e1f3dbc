#pragma once
// The small JSON protocol between a node and the office's coordination server, and the node's
// identity file. The demo office speaks the server side of the same routes.
//
//   POST {url}/node/register  {"key","host_name","node_key","wg_public_key"}
//        200 {"node_id","node_secret","name"}   401/403 key refused
//        A WireGuard hub also answers {"tunnel_address","tunnel_network","hub_public_key","hub_endpoint"}
//        and refuses (400) a registration without a valid "wg_public_key".
//   GET  {url}/node/peers     Authorization: Bearer <node_secret>
//        200 {"peers":[{"host_name","name","tags":[...],"online","endpoint":"ip:port","relay",
//                       "tunnel_address"}]}
//        401/404 the server no longer knows this node
//
// The peers call is also the node's check-in: the server counts a node online while it polls.
// A WireGuard hub counts a peer online from its latest handshake instead, and the endpoint it
// gives is where the hub last heard the peer from.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_record.h"
#include "linknet/node.h"

namespace tvx::linknet {

// A peer as the server lists it. Tags this build does not know as text are passed over alone.
inline auto jsonFields(const Peer*) {
  using json::field;
  using W = json::Write;
  return std::tuple{field("host_name", &Peer::hostName),
                    field("name", &Peer::dnsName),
                    field("tags", &Peer::tags, json::Read::eachThatFits),
                    field("online", &Peer::online),
                    field("endpoint", &Peer::curAddr, W::unlessEmpty),
                    field("relay", &Peer::relay, W::unlessEmpty),
                    field("tunnel_address", &Peer::tunnelAddr, W::unlessEmpty)};
}

}  // namespace tvx::linknet

namespace tvx::linknet::coord {

inline constexpr const char* registerRoute = "/node/register";
inline constexpr const char* peersRoute = "/node/peers";

// A WireGuard key as wg(8) writes it: the standard base64 of 32 bytes, 44 characters.
bool validWireGuardKey(std::string_view key);

// What a node keeps in its state file. The secret proves the registration to the server.
struct Identity {
  std::string controlURL;
  std::string nodeId;
  std::string nodeKey;
  std::string nodeSecret;
  std::string hostName;
  std::string name;  // the node's own name in the mesh
  // Given by a WireGuard hub, empty otherwise.
  std::string tunnelAddress;  // "10.77.0.5"
  std::string tunnelNetwork;  // "10.77.0.0/24": everything the hub routes
  std::string hubPublicKey;
  std::string hubEndpoint;    // "ip:port" of the hub's UDP port
  std::string wgPrivateKey;   // the node's own WireGuard key, base64; empty without a tunnel
};

// The fields a WireGuard hub adds, in every record that carries them; absent without a tunnel.
template <class R>
auto tunnelFields() {
  using json::field;
  using W = json::Write;
  return std::tuple{field("tunnel_address", &R::tunnelAddress, W::unlessEmpty),
                    field("tunnel_network", &R::tunnelNetwork, W::unlessEmpty),
                    field("hub_public_key", &R::hubPublicKey, W::unlessEmpty),
                    field("hub_endpoint", &R::hubEndpoint, W::unlessEmpty)};
}

inline auto jsonFields(const Identity*) {
  using json::field;
  return std::tuple_cat(
      std::tuple{field("control_url", &Identity::controlURL), field("node_id", &Identity::nodeId),
                 field("node_key", &Identity::nodeKey), field("node_secret", &Identity::nodeSecret),
                 field("host_name", &Identity::hostName), field("name", &Identity::name)},
      tunnelFields<Identity>(), std::tuple{field("wg_private_key", &Identity::wgPrivateKey, json::Write::unlessEmpty)});
}

std::string encodeIdentity(const Identity& id);
// Fails when the text is not an identity with a node id and a secret.
Result<Identity> decodeIdentity(std::string_view text);

// What a node sends to register.
struct RegisterRequest {
  std::string key;
  std::string hostName;
  std::string nodeKey;
  std::string wgPublicKey;
};

inline auto jsonFields(const RegisterRequest*) {
  using json::field;
  return std::tuple{field("key", &RegisterRequest::key), field("host_name", &RegisterRequest::hostName),
                    field("node_key", &RegisterRequest::nodeKey),
                    field("wg_public_key", &RegisterRequest::wgPublicKey, json::Write::unlessEmpty)};
}

// `wgPublicKey` is left out of the body when empty.
std::string registerBody(const std::string& key, const std::string& hostName, const std::string& nodeKey,
                         const std::string& wgPublicKey = "");

struct Registration {
  std::string nodeId;
  std::string nodeSecret;
  std::string name;
  // A WireGuard hub's answer; empty from a server without a tunnel.
  std::string tunnelAddress;
  std::string tunnelNetwork;
  std::string hubPublicKey;
  std::string hubEndpoint;
};

inline auto jsonFields(const Registration*) {
  using json::field;
  return std::tuple_cat(std::tuple{field("node_id", &Registration::nodeId),
                                   field("node_secret", &Registration::nodeSecret), field("name", &Registration::name)},
                        tunnelFields<Registration>());
}

Result<Registration> parseRegistration(std::string_view body);

// Peers whose endpoint is not a numeric "ip:port" are kept without a direct path.
Result<std::vector<Peer>> parsePeers(std::string_view body);

// The node's own time limits; createNode uses the defaults.
struct NodeTimes {
  std::chrono::milliseconds pollEvery{3000};      // peer list, and retries after a failure
  std::chrono::milliseconds requestLimit{10000};  // one request, from lookup to the last byte
  std::chrono::milliseconds connectLimit{5000};
};

// `wireguard`: the server is an office hub, and every connection goes through its WireGuard.
Result<std::shared_ptr<Node>> createCoordinatedNode(NodeOptions opts, NodeTimes times, bool wireguard = false);

}  // namespace tvx::linknet::coord
