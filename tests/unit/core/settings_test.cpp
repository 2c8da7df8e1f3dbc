#include "core/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tvx {
namespace {

BuildSettings withService(const std::string& base) {
  BuildSettings s;
  s.authService = base;
  s.builtInAddresses["link.test"] = {"10.0.0." + std::to_string(base.size())};
  return s;
}

TEST(CurrentSettings, AReaderKeepsItsCopyAndAReplacedCopyIsFreedOnceNobodyHoldsIt) {
  testing::SavedSettings saved;
  setSettings(withService("https://first.test"));
  std::shared_ptr<const BuildSettings> held = settings();
  std::weak_ptr<const BuildSettings> watch = held;

  setSettings(withService("https://second.test"));
  EXPECT_EQ(held->authService, "https://first.test");
  EXPECT_EQ(settings()->authService, "https://second.test");

  held.reset();
  EXPECT_TRUE(watch.expired()) << "an old copy was kept after its last reader let go";
}

// Readers on other tasks while the settings change under them: each sees a whole copy, old or
// new, and nothing freed (the sanitizer builds see a stale read).
TEST(CurrentSettings, ReadersOnOtherTasksSeeWholeCopiesWhileTheyChange) {
  testing::SavedSettings saved;
  setSettings(withService("https://a.test"));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::jthread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        auto s = settings();
        const auto& addrs = s->builtInAddresses.at("link.test");
        if (addrs.front() != "10.0.0." + std::to_string(s->authService.size())) ++torn;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) setSettings(withService(i % 2 ? "https://a.test" : "https://bb.test"));
  done = true;
  readers.clear();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace tvx
