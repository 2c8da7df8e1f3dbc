/*
 * Checks how updateServiceFromEnv works out the service address and the stall time from the stored
 * settings and two environment variables.
 */
#include "linkupdate/update_service.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "support/temp_dir.h"

namespace tvx::linkupdate {
namespace {

using namespace std::chrono_literals;

TEST(UpdateServiceFromEnv, TheUpdateServiceSettingThenTheVariableWithoutTrailingSlashes) {
  testing::SavedSettings saved;
  // Emptied first, so a value in the environment of whoever runs the tests cannot outrank the
  // settings.
  testing::ScopedEnv noService("TAVRIX_UPDATE_SERVICE", "");
  BuildSettings s = applyOverride(*settings(), R"({"auth_service": "http://service.test"})");
  s.updateService.clear();
  setSettings(s);
  EXPECT_EQ(updateServiceFromEnv().serviceBase, "http://service.test") << "no update service: the web service";
  setSettings(applyOverride(s, R"({"update_service": "http://updates.test//"})"));
  EXPECT_EQ(updateServiceFromEnv().serviceBase, "http://updates.test");
  // The setting still holds updates.test here, so the result shows that a filled variable wins
  // over it.
  testing::ScopedEnv service("TAVRIX_UPDATE_SERVICE", "http://env.test:8080///");
  EXPECT_EQ(updateServiceFromEnv().serviceBase, "http://env.test:8080");
}

TEST(UpdateServiceFromEnv, TheStallIsWholeSecondsAboveZeroAndAnythingElseKeeps45) {
  // The whole text has to be a number: "5s" and " 7" fall back to 45 instead of being read as 5
  // and 7.
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {"5", 5s}, {"120", 120s}, {"0", 45s}, {"-3", 45s}, {"5s", 45s}, {"2.5", 45s}, {"", 45s}, {" 7", 45s}, {"x", 45s}};
  for (const auto& [text, wanted] : cases) {
    testing::ScopedEnv stall("TAVRIX_UPDATE_STALL", text);
    EXPECT_EQ(updateServiceFromEnv().stallAfter, wanted) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tvx::linkupdate
