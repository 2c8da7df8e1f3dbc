// The status pages in the real window: the language and direction in force, and a sign that
// work goes on while they show.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "integration/support_app_session.h"
#include "linkauth/account.h"

using namespace std::chrono_literals;

namespace tvx::itest {
namespace {

using json::Json;

// A signed-in account and no reachable internet, so the app stays on its status page.
Result<std::unique_ptr<AppSession>> startWithoutInternet(const std::string& language) {
  AppOptions o;
  o.prepare = [language](const std::string& support) {
    linkauth::Account a;
    a.email = "anna@studio.example";
    a.session = "session-1";
    a.device = "device-1";
    ASSERT_TRUE(linkauth::save(support + "/account", a).ok());
    ASSERT_TRUE(files::write(support + "/desktop.json", json::dump(Json{{"language", language}})).ok());
  };
  // Port 9 on loopback refuses, so the uplink check finds no internet without leaving the machine.
  o.settings = Json{{"auth_service", "http://127.0.0.1:9"},
                    {"config", "http://127.0.0.1:9\nkey\npc\n"},
                    {"probe_endpoints", {"127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9"}}};
  return AppSession::start(o);
}

TEST(StatusPages, CarryTheLanguageAndDirectionInForceAndShowThatWorkGoesOn) {
  struct Case {
    const char* language;
    const char* dir;
  } cases[] = {{"en", "ltr"}, {"ar", "rtl"}, {"ja", "ltr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    auto app = startWithoutInternet(c.language);
    ASSERT_TRUE(app.ok()) << app.error().text();
    Status shown =
        (*app)->waitUntil("return !!window.TVX_T && document.body.innerText.indexOf(TVX_T.no_internet) >= 0", 60s);
    ASSERT_TRUE(shown.ok()) << shown.error().text() << (*app)->logs();
    auto r = (*app)->executeScript(R"(
      const block = [...document.querySelectorAll('body *')].find(e => e.innerText === TVX_T.no_internet);
      const version = [...document.querySelectorAll('body *')].find(
          e => e.children.length === 0 && e.textContent.trim().indexOf('TavrixLink ') === 0);
      return {lang: document.documentElement.lang, dir: document.documentElement.dir,
              direction: block ? getComputedStyle(block).direction : null,
              versionRight: Math.round(innerWidth - version.getBoundingClientRect().right),
              running: document.getAnimations().filter(a => a.playState === 'running').length};)");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ((*r)["lang"], c.language);
    EXPECT_EQ((*r)["dir"], c.dir);
    EXPECT_EQ((*r)["direction"], c.dir);
    EXPECT_EQ((*r)["versionRight"], 14) << "the version stays at the bottom right in every direction";
    EXPECT_GE((*r)["running"].get<int>(), 1) << "nothing on the page shows that the app is still at work";
  }
}

}  // namespace
}  // namespace tvx::itest
