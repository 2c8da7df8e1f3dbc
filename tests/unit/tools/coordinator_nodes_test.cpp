// The coordination server's own file of the nodes it knows, read back after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordinator.h"

namespace coordination {
namespace {

TEST(CoordinatorNodes, EveryKeptFieldReadsBackAndWhenLastSeenIsNotKept) {
  AppNode full;
  full.id = "n3";
  full.hostName = "linux-a";
  full.name = "linux-a.office.mesh.";
  full.nodeKey = "nodekey:1";
  full.wgKey = "bRWK/QhZjbti8Yjr0EsTgYskv2QBws+r91rXjy5BMSw=";
  full.tunnelAddress = "10.77.0.5";
  full.secretDigests = {"d1", "d2"};
  full.lastSeen = SteadyClock::now();
  AppNode plain;
  plain.id = "n4";
  plain.name = "b.office.mesh.";

  const Json doc = encodeNodes({full, plain});
  EXPECT_EQ(doc["nodes"][0].size(), 7u) << doc.dump();
  const auto back = decodeNodes(Json::parse(doc.dump()));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(encodeNodes(back), doc);
  EXPECT_EQ(back[0].lastSeen, SteadyClock::time_point{});
}

// A damaged entry or member costs only itself; a node without its id or name is dropped.
TEST(CoordinatorNodes, DamagedEntriesCostOnlyThemselves) {
  const Json doc = Json::parse(R"({"nodes":[
      {"node_id":"n1","name":"a.","host_name":5,"secret_digests":["d1",7,null,"d2"]},
      {"node_id":"n2"},
      {"name":"c."},
      "n4",
      {"node_id":"n5","name":"e.","secret_digests":"d"}]})");
  const auto nodes = decodeNodes(doc);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].id, "n1");
  EXPECT_EQ(nodes[0].hostName, "");
  EXPECT_EQ(nodes[0].secretDigests, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(nodes[1].id, "n5");
  EXPECT_TRUE(nodes[1].secretDigests.empty());
  for (const char* text : {"[]", "{}", R"({"nodes":{}})", R"({"nodes":null})", "3"}) {
    EXPECT_TRUE(decodeNodes(Json::parse(text)).empty()) << text;
  }
}

}  // namespace
}  // namespace coordination
