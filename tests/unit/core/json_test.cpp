// The one JSON reader against hostile texts: deep nesting, bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/settings.h"

namespace tvx {
namespace {

std::string nested(std::size_t depth, char open, char close, const std::string& inner = "1") {
  return std::string(depth, open) + inner + std::string(depth, close);
}

TEST(HostileJson, NestingBeyondTheLimitIsRefusedWhole) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(json::maxDepth, '[', ']'), true},
      {nested(json::maxDepth + 1, '[', ']'), false},
      {nested(70000, '[', ']'), false},
      {"{\"a\":" + nested(70000, '[', ']') + "}", false},
      // Only the opening half: the parser stops at the limit, long before the end.
      {std::string(10'000'000, '['), false},
      {"{\"peers\":[{\"tags\":[\"x\"]}],\"ok\":true}", true},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.text);
    EXPECT_EQ(doc.has_value(), c.ok) << c.text.size() << " bytes";
    // Copying and encoding recurse, which a refused text never reaches.
    if (doc) {
      EXPECT_EQ(json::parse(json::dump(*doc)), doc);
    }
  }
}

TEST(HostileJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // One Latin-1 byte used to fail the whole text.
  auto doc = json::parse("{\"name\":\"caf\xe9\",\"language\":\"it\",\"cut\":\"\xe2\x82\"}");
  ASSERT_TRUE(doc);
  std::string name, language, cut;
  EXPECT_TRUE(json::read(*doc, "name", name));
  EXPECT_TRUE(json::read(*doc, "language", language));
  EXPECT_TRUE(json::read(*doc, "cut", cut));
  EXPECT_EQ(name, "caf\xef\xbf\xbd");
  EXPECT_EQ(language, "it");
  EXPECT_EQ(cut, "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(json::parse("{\"k\xff\":1}")->begin().key(), "k\xef\xbf\xbd");
}

TEST(HostileJson, TheFirstValueIgnoresWhatFollows) {
  EXPECT_EQ(json::parseFirst("{\"a\":1} trailing <html>"), json::Json({{"a", 1}}));
  EXPECT_FALSE(json::parse("{\"a\":1} trailing"));
  EXPECT_FALSE(json::parseFirst("{\"a\":" + nested(100, '[', ']') + "} x"));
  // Later duplicates win, as before.
  EXPECT_EQ(json::parse("{\"a\":1,\"a\":2}"), json::Json({{"a", 2}}));
}

TEST(HostileJson, DeepBuiltInAddressesLeaveTheSettingsAsTheyWere) {
  BuildSettings base;
  base.authService = "https://base.test";
  const std::string deep = R"({"auth_service":"https://other.test","built_in_addresses":{"a.test":)" +
                           nested(70000, '[', ']', "\"1.2.3.4\"") + "}}";
  EXPECT_EQ(applyOverride(base, deep).authService, "https://base.test");
  BuildSettings s = applyOverride(base, R"({"built_in_addresses":{"a.test":["1.2.3.4"],"b.test":[["5.6.7.8"]],"c.test":"x"}})");
  EXPECT_EQ(s.builtInAddresses, (std::map<std::string, std::vector<std::string>>{{"a.test", {"1.2.3.4"}}}));
}

}  // namespace
}  // namespace tvx
