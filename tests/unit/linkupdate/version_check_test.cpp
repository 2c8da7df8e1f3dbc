/*
 * Checks how the newest version is fetched, compared and cached. Latest and Available talk to a
 * loopback server with canned answers, the first reporting errors and the second hiding them.
 * VersionCheck gets a clock the test moves by hand and checks that count their own runs, so its
 * ten minutes pass without waiting.
 */
#include "linkupdate/version_check.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/loopback_server.h"

namespace tvx::linkupdate {
namespace {

using namespace std::chrono_literals;

TEST(Latest, ReadsThePlatformsVersion) {
  struct Case {
    const char* body;
    int status;
    std::string latest;  // "!" + text: the error
  };
  // Covers trimming, a platform that is not listed (an empty version, no error), wrong JSON types,
  // and a status that outweighs a readable body.
  const Case cases[] = {
      {R"({"linux": "  26.017 \n", "mac": "30"})", 200, "26.017"},
      {R"({"mac": "30"})", 200, ""},
      {R"({"linux": 27})", 200, "!the version of \"linux\" is not a text"},
      {R"(["26.017"])", 200, "!the version answer is not a JSON object"},
      {"not json", 200, "!the version answer is not a JSON object"},
      {R"({"linux": "27"})", 503, "!the Tavrix service answered 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    testing::LoopbackServer server([&](httplib::Server& s) {
      s.Get("/api/link-version", [&](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        res.set_content(c.body, "application/json");
      });
    });
    linknet::HTTPClient client;
    auto r = Latest(client, server.base(), "linux");
    if (c.latest.starts_with("!")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.latest.substr(1));
      // The same failure that Latest reports is an empty text here, which reads as no update.
      EXPECT_EQ(Available(client, server.base(), "linux", "1"), "");
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.latest);
    }
  }
}

// The suffix is ignored when comparing but kept in the result: 26.017-rc1 beats 26.016 and does
// not beat 26.017.
TEST(Available, OnlyANewerVersion) {
  testing::LoopbackServer server([](httplib::Server& s) {
    s.Get("/api/link-version", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"linux": " 26.017-rc1 "})", "application/json");
    });
  });
  linknet::HTTPClient client;
  EXPECT_EQ(Available(client, server.base(), "linux", "26.016"), "26.017-rc1");
  EXPECT_EQ(Available(client, server.base(), "linux", "26.017"), "");
  EXPECT_EQ(Available(client, "http://127.0.0.1:1", "linux", "26.016"), "");
}

TEST(AvailableCached, OneCheckPerTenMinutes) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // Atomic because the clock may be read on another thread while the test moves it.
  std::atomic<std::int64_t> nowTicks{now.time_since_epoch().count()};
  VersionCheck cache([&] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(nowTicks.load())); });
  std::atomic<int> checks{0};
  auto check = [&] {
    ++checks;
    return std::string("26.017");
  };
  EXPECT_EQ(cache.AvailableCached(check), "");  // the first answer comes later
  // Polls for up to 200 * 5ms = 1s until the background check has answered.
  for (int i = 0; i < 200 && cache.AvailableCached(check).empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(cache.AvailableCached(check), "26.017");
  EXPECT_EQ(checks, 1);
  nowTicks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(9min).count();
  EXPECT_EQ(cache.AvailableCached([&] { ++checks; return std::string(); }), "26.017");
  EXPECT_EQ(checks, 1);
  // Now 10 minutes in all. The next call still returns the old answer at once and starts the
  // second check behind it.
  nowTicks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(1min).count();
  EXPECT_EQ(cache.AvailableCached([&] { ++checks; return std::string(); }), "26.017");
  // This check would answer 26.017 again, so an empty result must come from the one handed over in
  // the line above.
  for (int i = 0; i < 200 && !cache.AvailableCached(check).empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(cache.AvailableCached(check), "");  // a failed check is kept too
}

}  // namespace
}  // namespace tvx::linkupdate
