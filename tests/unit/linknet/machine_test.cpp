#include <gtest/gtest.h>

#include "core/json.h"
#include "linknet/machine.h"

namespace tvx::linknet {

TEST(MachineJson, StateAndUserAreLeftOutWhenEmpty) {
  EXPECT_EQ(json::dump(Machine{"studio-pc", true, "", ""}.toJson()), R"({"name":"studio-pc","online":true})");
  EXPECT_EQ(json::dump(Machine{"draw-pc", false, "remote", "anna"}.toJson()),
            R"({"name":"draw-pc","online":false,"state":"remote","user":"anna"})");
}

TEST(MachineJson, ListsGoThereAndBack) {
  std::vector<Machine> pcs = {{"pc-10", true, "console", "user1"}, {"pc-2", false, "", ""}};
  json::Json j = pcs;
  EXPECT_EQ(j.get<std::vector<Machine>>(), pcs);
}

TEST(MachineJson, ReadingIsTolerant) {
  // A member of the wrong type keeps its default; the others still decode.
  auto j = json::parse(R"({"Name":"pc1","online":"yes","state":"nobody","user":7})");
  ASSERT_TRUE(j);
  EXPECT_EQ(Machine::fromJson(*j), (Machine{"pc1", false, "nobody", ""}));
  EXPECT_EQ(Machine::fromJson(json::Json::array({1, 2})), Machine{});
}

}  // namespace tvx::linknet
