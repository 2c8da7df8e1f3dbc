// The coordination records through their field tables: what one side writes, the other reads
// back whole, and a member of the wrong type costs only itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_record.h"
#include "linknet/coordination.h"

namespace tvx::linknet {
namespace {

// wg genkey | wg pubkey, twice.
constexpr const char* hubKey = "hElKBHVb7Er6HlOU5oWDTJEcPoHyOKD1/+66kIa0s30=";
// Used both as the private key of the identity and as the public key of a register body. The two
// have the same form, 32 bytes in base64, so one text passes either way.
constexpr const char* ownKey = "bRWK/QhZjbti8Yjr0EsTgYskv2QBws+r91rXjy5BMSw=";

// Gives every field a value that decoding accepts, so a round trip has no reason to drop one. The
// first six go in by position and depend on the order of the struct's members; the tunnel fields
// and the private key are set by name.
coord::Identity fullIdentity() {
  coord::Identity id{"http://c", "n1", "nodekey:ab", "sec", "linux-x", "linux-x.office.mesh."};
  id.tunnelAddress = "10.77.0.5";
  id.tunnelNetwork = "10.77.0.0/24";
  id.hubPublicKey = hubKey;
  id.hubEndpoint = "10.0.0.1:51820";
  id.wgPrivateKey = ownKey;
  return id;
}

// rfind with position 0 can match only at the start, so this is a prefix test. It takes in
// tunnel_address, tunnel_network, hub_public_key and hub_endpoint; wg_private_key stays outside
// the group.
bool ofTunnel(const std::string& key) { return key.rfind("tunnel_", 0) == 0 || key.rfind("hub_", 0) == 0; }

// Walks the object in its own order, so comparing the result checks the order of the members as
// well as their presence. The expected lists are not alphabetical, and an object that sorted its
// keys would fail them.
std::vector<std::string> keysOf(const json::Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(CoordinationRecords, TheIdentityFileKeepsEveryFieldInItsOrder) {
  const coord::Identity id = fullIdentity();
  const std::string text = coord::encodeIdentity(id);
  auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(keysOf(*doc), (std::vector<std::string>{"control_url", "node_id", "node_key", "node_secret", "host_name",
                                                     "name", "tunnel_address", "tunnel_network", "hub_public_key",
                                                     "hub_endpoint", "wg_private_key"}));
  auto back = coord::decodeIdentity(text);
  ASSERT_TRUE(back.ok());
  // The records are compared in encoded form, which alone would not show a field that the encoder
  // leaves out. The key list checked above covers that.
  EXPECT_EQ(json::encode(*back), json::encode(id));

  // Without a tunnel the file names none of its fields.
  coord::Identity plain{"http://c", "n1", "nodekey:ab", "sec", "linux-x", "linux-x.office.mesh."};
  auto plainDoc = json::parse(coord::encodeIdentity(plain));
  ASSERT_TRUE(plainDoc);
  EXPECT_EQ(keysOf(*plainDoc),
            (std::vector<std::string>{"control_url", "node_id", "node_key", "node_secret", "host_name", "name"}));
}

// Each member of the identity file with a number in it: the member is empty, the rest is read,
// and only the id and the secret make the file unusable.
TEST(CoordinationRecords, AnIdentityMemberOfTheWrongTypeCostsOnlyItself) {
  const json::Json whole = json::encode(fullIdentity());
  struct Case {
    const char* key;
    bool usable;
  } cases[] = {{"control_url", true},    {"node_id", false},        {"node_key", true},
               {"node_secret", false},   {"host_name", true},       {"name", true},
               {"tunnel_address", true}, {"tunnel_network", true},  {"hub_public_key", true},
               {"hub_endpoint", true},   {"wg_private_key", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case starts from a fresh copy, so exactly one member is wrong at a time.
    json::Json broken = whole;
    broken[c.key] = 5;
    auto got = coord::decodeIdentity(json::dump(broken));
    // A mismatch here ends the whole test, not just this case. For node_id and node_secret the
    // refusal is the expected result and there is nothing further to compare.
    ASSERT_EQ(got.ok(), c.usable);
    if (!got.ok()) continue;
    json::Json back = json::encode(*got);
    for (auto it = whole.begin(); it != whole.end(); ++it) {
      // With hub_endpoint broken, tunnel_address, tunnel_network and hub_public_key must come back
      // empty too, while wg_private_key keeps its value. With wg_private_key broken, only that
      // member is lost and the tunnel stays.
      const std::string key = it.key();
      // A tunnel is taken whole or not at all.
      const bool gone = key == c.key || (ofTunnel(c.key) && ofTunnel(key));
      // The encoder omits the fields of an absent tunnel, so the default of "" lets a missing
      // member and an empty one compare alike.
      EXPECT_EQ(back.value(key, ""), gone ? json::Json("") : it.value()) << key;
    }
  }
}

TEST(CoordinationRecords, WhatTheServerWritesTheNodeReadsBack) {
  // Filled by position: id, secret, name, tunnel address, tunnel network, hub key, hub endpoint.
  // The shorter registration below stops after the name, which leaves the tunnel out.
  coord::Registration reg{"n7", "secret7", "linux-y.office.mesh.", "10.77.0.9", "10.77.0.0/24", hubKey,
                          "10.0.0.1:51820"};
  auto regBack = coord::parseRegistration(json::dump(json::encode(reg)));
  ASSERT_TRUE(regBack.ok());
  EXPECT_EQ(json::encode(*regBack), json::encode(reg));
  // A server without a tunnel answers the three fields alone.
  EXPECT_EQ(keysOf(json::encode(coord::Registration{"n7", "s", "y."})),
            (std::vector<std::string>{"node_id", "node_secret", "name"}));

  Peer full{"STUDIO-PC", "studio-pc.office.mesh.", {"tag:machine", "tag:b"}, true, "127.0.0.2:41641", "relay-1",
            "10.77.0.10"};
  // Only the two names are set. The encoded peer still carries tags and online, empty and false as
  // they are, while the connection and tunnel members are left out.
  Peer bare;
  bare.hostName = "linux-z";
  bare.dnsName = "linux-z.office.mesh.";
  EXPECT_EQ(keysOf(json::encode(bare)), (std::vector<std::string>{"host_name", "name", "tags", "online"}));
  auto peers = coord::parsePeers(json::dump(json::Json{{"peers", {json::encode(full), json::encode(bare)}}}));
  ASSERT_TRUE(peers.ok());
  ASSERT_EQ(peers->size(), 2u);
  EXPECT_EQ(json::encode((*peers)[0]), json::encode(full));
  EXPECT_EQ(json::encode((*peers)[1]), json::encode(bare));
}

TEST(CoordinationRecords, ARegisterBodyReadsBackAsTheRequest) {
  // All four arguments are plain strings, so swapping two would still compile; the checks on the
  // separate fields below are what catch it.
  auto doc = json::parse(coord::registerBody("k", "linux-a", "nodekey:1", ownKey));
  ASSERT_TRUE(doc);
  coord::RegisterRequest request;
  EXPECT_TRUE(json::readFields(*doc, request));
  EXPECT_EQ(request.key, "k");
  EXPECT_EQ(request.hostName, "linux-a");
  EXPECT_EQ(request.nodeKey, "nodekey:1");
  EXPECT_EQ(request.wgPublicKey, ownKey);
  // The request is reused on purpose. A false result does not mean that nothing was read: key
  // holds a number and keeps its earlier "k", yet host_name after it is still taken and changes
  // from "linux-a" to "h".
  EXPECT_FALSE(json::readFields(json::Json{{"key", 1}, {"host_name", "h"}}, request)) << "the wrong type is told";
  EXPECT_EQ(request.key, "k");
  EXPECT_EQ(request.hostName, "h");
}

}  // namespace
}  // namespace tvx::linknet
