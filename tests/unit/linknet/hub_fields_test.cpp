// The fields a WireGuard hub adds to the coordination protocol.
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "linknet/coordination.h"

namespace tvx::linknet {
namespace {

// wg genkey | wg pubkey, twice.
constexpr const char* hubKey = "hElKBHVb7Er6HlOU5oWDTJEcPoHyOKD1/+66kIa0s30=";
constexpr const char* nodeKey = "bRWK/QhZjbti8Yjr0EsTgYskv2QBws+r91rXjy5BMSw=";

// A key is 32 bytes, or 256 bits, and base64 needs 43 digits and one "=" for it. Those digits hold
// 43 * 6 = 258 bits, so the last one has two bits to spare, and they must be zero for each key to
// have a single spelling.
TEST(HubFields, WireGuardKeysAreCheckedAsWgWritesThem) {
  EXPECT_TRUE(coord::validWireGuardKey(hubKey));
  EXPECT_TRUE(coord::validWireGuardKey(nodeKey));
  EXPECT_TRUE(coord::validWireGuardKey("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
  // Covers wrong lengths, a plain word, missing and doubled padding, the "-" of the URL alphabet,
  // which wg does not write, and a line break inside the key, which a lenient base64 decoder might
  // skip.
  for (const char* bad : {"", "remove", "AAAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                          "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                          // the last digit carries bits past 32 bytes
                          "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=",
                          "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                          "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nA="}) {
    EXPECT_FALSE(coord::validWireGuardKey(bad)) << bad;
  }
}

// Without a fourth argument the member must be absent altogether, not present and empty, so the
// test asks for the key itself and not for its value.
TEST(HubFields, RegisterBodyNamesTheWireGuardKeyOnlyWhenThereIsOne) {
  auto plain = json::parse(coord::registerBody("k", "linux-a", "nodekey:1"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->contains("wg_public_key"));
  auto wg = json::parse(coord::registerBody("k", "linux-a", "nodekey:1", nodeKey));
  ASSERT_TRUE(wg);
  EXPECT_EQ((*wg)["wg_public_key"], nodeKey);
}

TEST(HubFields, TunnelFieldsAreTakenWholeOrNotAtAll) {
  // This ends without a comma because the closing brace follows it. The hk fragment further down
  // ends with one because hub_endpoint comes after it.
  const std::string good = std::string(R"("tunnel_address":"10.77.0.5","tunnel_network":"10.77.0.0/24",)") +
                           R"("hub_public_key":")" + hubKey + R"(","hub_endpoint":"10.0.0.1:51820")";
  auto reg = coord::parseRegistration(R"({"node_id":"n1","node_secret":"s",)" + good + "}");
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(reg->tunnelAddress, "10.77.0.5");
  EXPECT_EQ(reg->tunnelNetwork, "10.77.0.0/24");
  EXPECT_EQ(reg->hubPublicKey, hubKey);
  EXPECT_EQ(reg->hubEndpoint, "10.0.0.1:51820");

  const std::string hk = std::string(R"("hub_public_key":")") + hubKey + R"(",)";
  // The list's type is spelled out because its elements mix literals and std::string, from which
  // it could not be deduced. After the first row each row spoils one field: a host name as
  // address, a prefix length above 32, no prefix length, a word as key, a host name in the
  // endpoint.
  for (const std::string& fields : std::initializer_list<std::string>{
           R"("tunnel_address":"10.77.0.5")",                                               // the rest missing
           R"("tunnel_address":"hub.office","tunnel_network":"10.77.0.0/24",)" + hk + R"("hub_endpoint":"10.0.0.1:1")",
           R"("tunnel_address":"10.77.0.5","tunnel_network":"10.77.0.0/33",)" + hk + R"("hub_endpoint":"10.0.0.1:1")",
           R"("tunnel_address":"10.77.0.5","tunnel_network":"10.77.0.0",)" + hk + R"("hub_endpoint":"10.0.0.1:1")",
           R"("tunnel_address":"10.77.0.5","tunnel_network":"10.77.0.0/24","hub_public_key":"remove",)"
           R"("hub_endpoint":"10.0.0.1:1")",
           R"("tunnel_address":"10.77.0.5","tunnel_network":"10.77.0.0/24",)" + hk + R"("hub_endpoint":"hub:51820")",
       }) {
    auto r = coord::parseRegistration(R"({"node_id":"n1","node_secret":"s",)" + fields + "}");
    ASSERT_TRUE(r.ok()) << fields;  // a registration all the same, without a tunnel
    EXPECT_EQ(r->tunnelAddress, "") << fields;
    EXPECT_EQ(r->hubPublicKey, "") << fields;
  }

  // Carries the accepted tunnel on into the identity file, the way from a registration to what a
  // node stores. No private key is set here, and the tunnel must still be read back, so decoding
  // it does not depend on that key.
  coord::Identity id{"http://c", "n1", "nodekey:ab", "sec", "linux-x", "linux-x.office.mesh."};
  id.tunnelAddress = reg->tunnelAddress;
  id.tunnelNetwork = reg->tunnelNetwork;
  id.hubPublicKey = reg->hubPublicKey;
  id.hubEndpoint = reg->hubEndpoint;
  auto back = coord::decodeIdentity(coord::encodeIdentity(id));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->tunnelAddress, "10.77.0.5");
  EXPECT_EQ(back->hubEndpoint, "10.0.0.1:51820");
  EXPECT_EQ(back->hubPublicKey, hubKey);
}

TEST(HubFields, PeersCarryOnlyNumericTunnelAddresses) {
  // One usable address, then a host name, a number and no address at all. Each of the last three
  // costs the peer its tunnel address but not its place in the list, so four peers come back in
  // the order sent.
  auto peers = coord::parsePeers(
      R"({"peers":[{"name":"a.m.","tunnel_address":"10.77.0.10"},{"name":"b.m.","tunnel_address":"pc.office"},)"
      R"({"name":"c.m.","tunnel_address":5},{"name":"d.m."}]})");
  ASSERT_TRUE(peers.ok());
  ASSERT_EQ(peers->size(), 4u);
  EXPECT_EQ((*peers)[0].tunnelAddr, "10.77.0.10");
  EXPECT_EQ((*peers)[1].tunnelAddr, "");
  EXPECT_EQ((*peers)[2].tunnelAddr, "");
  EXPECT_EQ((*peers)[3].tunnelAddr, "");
}

}  // namespace
}  // namespace tvx::linknet
