/*
 * Tests how the current settings are shared between threads and how an override text is laid over
 * a base. The first two tests replace the shared settings through setSettings and hold a
 * SavedSettings for their whole length; the override tests work on values of their own.
 * applyOverride takes a base and a JSON text and returns the result, which is checked key by key
 * with a right value, the key in capitals and wrong types, and then with texts that hold nothing
 * usable.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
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
  // A weak pointer watches the copy without keeping it alive, so it expires only once held and the
  // settings store have both let go.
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
        // Called once per round, and both fields are read from that one copy. Two calls could
        // rightly return different settings and would be counted as torn.
        auto s = settings();
        const auto& addrs = s->builtInAddresses.at("link.test");
        if (addrs.front() != "10.0.0." + std::to_string(s->authService.size())) ++torn;
      }
    });
  }
  // Round 0 sets the longer text and the rounds then alternate, so the expected address changes
  // with each replacement.
  for (int i = 0; i < 2000; ++i) setSettings(withService(i % 2 ? "https://a.test" : "https://bb.test"));
  done = true;
  // Joins the readers, so the count is final when it is checked.
  readers.clear();
  EXPECT_EQ(torn, 0);
}

// Each key of the override file, its value taken, and a value of the wrong type that keeps the
// base's while the rest of the file still applies.
TEST(SettingsOverride, EachKeySetsItsSettingAndAWrongTypeKeepsTheBase) {
  using Get = std::function<std::string(const BuildSettings&)>;
  // Turns a pointer to a text member into a getter, so the plain text keys need no lambda of their
  // own.
  auto text = [](auto member) -> Get { return [member](const BuildSettings& s) { return s.*member; }; };
  struct Case {
    const char* key;
    const char* value;  // JSON
    std::string expected;
    Get get;
  } cases[] = {
      {"auth_service", R"("http://service.test")", "http://service.test", text(&BuildSettings::authService)},
      {"update_service", R"("http://updates.test")", "http://updates.test", text(&BuildSettings::updateService)},
      {"config", R"("a\nb\nc")", "a\nb\nc", text(&BuildSettings::config)},
      {"bundle_id_prefix", R"("org.test")", "org.test", text(&BuildSettings::bundleIdPrefix)},
      {"update_public_key", R"("ab12")", "ab12", text(&BuildSettings::updatePublicKey)},
      {"platform", R"("mac")", "mac", text(&BuildSettings::platform)},
      {"user_agent_word", R"("Macintosh")", "Macintosh", text(&BuildSettings::userAgentWord)},
      {"host_prefix", R"("mac-")", "mac-", text(&BuildSettings::hostPrefix)},
      {"system_text", R"("macOS 14.5 amd64")", "macOS 14.5 amd64", text(&BuildSettings::systemText)},
      {"test_pc", R"("t-pc")", "t-pc", text(&BuildSettings::testPC)},
      {"reference_pc", R"("r-pc")", "r-pc", text(&BuildSettings::referencePC)},
      {"vm_tool", R"("/bin/vm")", "/bin/vm", text(&BuildSettings::vmTool)},
      {"vm_name", R"("VM")", "VM", text(&BuildSettings::vmName)},
      {"node_backend", R"("wireguard")", "wireguard", text(&BuildSettings::nodeBackend)},
      {"automation", "true", "1", [](const BuildSettings& s) { return std::to_string(s.automation); }},
      {"probe_endpoints", R"(["a:1","b:2"])", "a:1 b:2",
       [](const BuildSettings& s) {
         std::string out;
         // Joining with a space makes order and number count too: two entries give "a:1 b:2".
         for (const auto& e : s.probeEndpoints) out += (out.empty() ? "" : " ") + e;
         return out;
       }},
      {"built_in_addresses", R"({"a.test":["1.2.3.4"]})", "a.test=1.2.3.4",
       [](const BuildSettings& s) {
         std::string out;
         for (const auto& [host, addrs] : s.builtInAddresses) out += host + "=" + addrs.at(0);
         return out;
       }},
  };
  const BuildSettings base;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string key = c.key;
    // Another key in the same file, which must apply whatever happens to this one.
    const bool onVm = key == "vm_name";
    // Starts with a comma and closes the object, so it completes a text such as
    // {"platform":"mac","vm_name":"also"}. When vm_name is itself under test, test_pc takes its
    // place, because a second vm_name would override the first.
    const std::string rest = onVm ? R"(,"test_pc":"also"})" : R"(,"vm_name":"also"})";
    auto restOf = [onVm](const BuildSettings& s) { return onVm ? s.testPC : s.vmName; };

    BuildSettings set = applyOverride(base, "{\"" + key + "\":" + c.value + rest);
    EXPECT_EQ(c.get(set), c.expected);
    EXPECT_EQ(restOf(set), "also");
    // Keys match without regard to case when no exact one is there.
    std::string upper = key;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(c.get(applyOverride(base, "{\"" + upper + "\":" + c.value + "}")), c.expected);
    // Each value is wrong for every key in the table. The object and the list also reach the two
    // container settings, where the outer type fits and the 1 inside does not.
    for (const char* wrong : {"42", R"({"x":1})", "null", R"([1])"}) {
      BuildSettings kept = applyOverride(base, "{\"" + key + "\":" + wrong + rest);
      // Compared with the base through the same getter, so the check holds whatever the defaults
      // are.
      EXPECT_EQ(c.get(kept), c.get(base)) << wrong;
      EXPECT_EQ(restOf(kept), "also") << wrong;
    }
  }
}

TEST(SettingsOverride, UnknownKeysAndBrokenFilesChangeNothing) {
  BuildSettings base;
  base.authService = "https://base.test";
  // The empty list and the bare text are valid JSON but not objects. "Auth_Servic" lacks its last
  // letter: ignoring case must not turn into accepting a near match.
  for (const char* file : {"", "not json", "[]", R"("text")", R"({"unknown":"x","Auth_Servic":"y"})", R"({"a":)"}) {
    BuildSettings s = applyOverride(base, file);
    EXPECT_EQ(s.authService, "https://base.test") << file;
    EXPECT_EQ(s.probeEndpoints, base.probeEndpoints) << file;
    EXPECT_EQ(s.automation, base.automation) << file;
  }
}

}  // namespace
}  // namespace tvx
