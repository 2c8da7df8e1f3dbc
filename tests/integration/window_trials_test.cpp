// The diagnostic modes that drive the app's window, as a tester starts them: the program with
// its flag on the tests' display, its lines on standard output and its exit status.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/text.h"
#include "integration/support_display.h"
#include "support/office_sim.h"
#include "platform/process.h"
#include "platform/windows.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "texts/texts.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tvx::itest {
namespace {

using json::Json;

std::string appBinary() { return std::string(std::getenv("TVX_BUNDLE")) + "/Contents/MacOS/TavrixLink"; }

std::vector<std::string> linesOf(const std::string& out) { return splitLines(out); }

int countPrefixed(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); }));
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A home, a support folder and a temporary folder of the run's own, so a test sees everything
// the mode leaves behind.
class WindowTrials : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = sharedDisplay();
    ASSERT_TRUE(d) << d.error().text();
    display = *d;
    ASSERT_TRUE(files::makeDirs(tmp()).ok());
    // No service and no internet on loopback port 9, unless a test names its own settings.
    ASSERT_TRUE(files::write(home / "nowhere.json",
                             R"({"auth_service": "http://127.0.0.1:9", "config": "http://127.0.0.1:9\nk\npc\n",
                                 "probe_endpoints": ["127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9"]})")
                    .ok());
  }

  std::string tmp() const { return home / "tmp"; }
  std::string support() const { return home / "data/Tavrix"; }

  process::Launch mode(const std::string& flag, std::vector<std::string> env = {}) const {
    process::Launch l;
    l.argv = {appBinary(), flag};
    l.env = {"HOME=" + home.path, "XDG_DATA_HOME=" + home / "data", "TMPDIR=" + tmp(), "DISPLAY=" + display,
             "DBUS_SESSION_BUS_ADDRESS=disabled:", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
             "TAVRIX_SETTINGS=" + home / "nowhere.json"};
    // Nothing of the tester's own environment steers the trial.
    l.unsetEnv = {"TAVRIX_TEST_LANG",      "TAVRIX_TEST_VISIBLE",  "TAVRIX_TEST_PAGE_DELAY_MS", "TAVRIX_TEST_OLD_WAIT",
                  "TAVRIX_LINE_RTT_MS",    "TAVRIX_TEST_SECONDS",  "TAVRIX_TEST_OLD_SYNC",      "TAVRIX_AUTH_SERVICE",
                  "TAVRIX_UPDATE_SERVICE", "TAVRIX_UPDATE_WORK",   "TAVRIX_UPDATE_NO_OPEN"};
    // The case's own values win: the later entry of a name counts.
    for (const auto& e : env) {
      std::erase(l.unsetEnv, e.substr(0, e.find('=')));
      l.env.push_back(e);
    }
    return l;
  }

  testing::TempDir home{"tvx-trial"};
  std::string display;
};

TEST_F(WindowTrials, SlowPageShowsTheFakePageOnceItAnswersAndPrintsOneResult) {
  struct Case {
    std::vector<std::string> env;
    std::string settings;  // the expected settings line after the port
    std::string lang;
    bool slowLine;
  };
  const Case cases[] = {
      {{"TAVRIX_TEST_PAGE_DELAY_MS=700"}, "answers after 700ms; line rtt 2500 ms; fixed wait 0s", "it", true},
      {{"TAVRIX_TEST_PAGE_DELAY_MS=1500", "TAVRIX_TEST_OLD_WAIT=1", "TAVRIX_LINE_RTT_MS=100", "TAVRIX_TEST_LANG=de"},
       "answers after 1.5s; line rtt 100 ms; fixed wait 4s", "de", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    auto r = process::run(mode("--test-slowpage", c.env), 120s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->status.success()) << r->status.text() << "\n" << r->out << r->err;
    auto lines = linesOf(r->out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("fake page on [0-9]+, " + c.settings))) << lines[0];
    EXPECT_TRUE(hasLine(lines, "page: TVX-PAGE-OK")) << r->out;
    ASSERT_EQ(countPrefixed(lines, "RESULT:"), 1) << r->out;
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("RESULT: PAGE SHOWN after [0-9]+ s"))) << r->out;
    // On a slow line the app first says so, in the trial's language, naming the PC in capitals.
    const std::string slow = texts::table(c.lang).at("slow_line");
    const std::string opening = slow.substr(0, slow.find("%s"));
    const std::string pc = toUpper(settings()->referencePC);
    bool toldSlow = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with("page: ") && l.find(trimSpace(opening)) != std::string::npos && l.find(pc) != std::string::npos;
    });
    EXPECT_EQ(toldSlow, c.slowLine) << r->out;
  }
  EXPECT_FALSE(fs::exists(support() + "/desktop.json"));
  EXPECT_TRUE(testing::entriesOf(tmp()).empty());
}

class SignInTrials : public WindowTrials {
 protected:
  void SetUp() override {
    WindowTrials::SetUp();
    auto o = OfficeSim::start(Json::object());
    ASSERT_TRUE(o) << o.error().text();
    office = std::move(*o);
  }
  std::string service() const { return office->settings().at("auth_service").get<std::string>(); }
  std::unique_ptr<OfficeSim> office;
};

TEST_F(SignInTrials, PressesSignInAndEndsWithTheMessageThePageShows) {
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string message;
  };
  const std::string office = "TAVRIX_SETTINGS=" + this->office->settingsPath();
  // The same office with its service address pointing nowhere.
  Json away = this->office->settings();
  away["auth_service"] = "http://127.0.0.1:9";
  ASSERT_TRUE(files::write(home / "away.json", json::dump(away)).ok());
  const std::string awaySettings = "TAVRIX_SETTINGS=" + home / "away.json";
  const Case cases[] = {
      {"the office's service", {office}, "wrong e-mail or password"},
      {"the blocking variant", {office, "TAVRIX_TEST_OLD_SYNC=1"}, "wrong e-mail or password"},
      {"TAVRIX_AUTH_SERVICE over the settings", {awaySettings, "TAVRIX_AUTH_SERVICE=" + service() + "/"},
       "wrong e-mail or password"},
      {"a service that is not there", {awaySettings}, "the Tavrix service cannot be reached"},
  };
  const std::string button = texts::table("it").at("acc_button");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = process::run(mode("--test-signin", c.env), 150s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->status.success()) << r->status.text() << "\n" << r->out << r->err;
    auto lines = linesOf(r->out);
    EXPECT_TRUE(hasLine(lines, "page:  | " + button)) << r->out;
    EXPECT_TRUE(hasLine(lines, "click")) << r->out;
    EXPECT_TRUE(hasLine(lines, "page: " + c.message + " | " + button)) << r->out;
    ASSERT_GE(lines.size(), 3u);
    std::smatch m;
    const std::string& probes = lines[lines.size() - 3];
    ASSERT_TRUE(std::regex_match(probes, m, std::regex("max window wait: ([0-9]+) ms over ([0-9]+) probes"))) << r->out;
    EXPECT_GT(std::stoi(m[2]), 5);
    EXPECT_EQ(lines[lines.size() - 2], "hang reports: 0");
    EXPECT_EQ(lines.back(), "RESULT: MESSAGE");
    EXPECT_EQ(countPrefixed(lines, "RESULT:"), 1);
    EXPECT_TRUE(testing::entriesOf(tmp()).empty()) << "the work folder is removed at the end";
    EXPECT_FALSE(fs::exists(support() + "/account")) << "a refused sign-in stores no account";
  }
}

TEST_F(WindowTrials, TheWindowStaysOutOfSightUnlessAskedToBeVisible) {
  for (bool visible : {false, true}) {
    SCOPED_TRACE(visible ? "TAVRIX_TEST_VISIBLE" : "hidden");
    std::vector<std::string> env = {"TAVRIX_TEST_PAGE_DELAY_MS=60000"};
    if (visible) env.push_back("TAVRIX_TEST_VISIBLE=1");
    process::Launch l = mode("--test-slowpage", env);
    l.out = l.err = process::Output::Null;
    auto child = process::start(l);
    ASSERT_TRUE(child) << child.error().text();
    double x = 0, y = 0, w = 0, h = 0;
    bool found = false;
    for (int i = 0; i < 300 && !found; i++) {
      found = platform::tvx_window_bounds((*child)->pid(), &x, &y, &w, &h) == 1 && (visible || x < -1000);
      if (!found) std::this_thread::sleep_for(100ms);
    }
    (*child)->signal(SIGTERM);
    (*child)->wait();
    ASSERT_TRUE(found) << "no window of the trial";
    if (visible) {
      EXPECT_GE(x, 0);
      EXPECT_GE(y, 0);
    } else {
      EXPECT_LT(x, -1000) << "a hidden trial's window is moved far off the screen";
    }
  }
}

TEST_F(WindowTrials, ABlockingSignInThatHoldsTheWindowLeavesAHangReport) {
  // A service that answers well after the window watchdog's 20 seconds: it looks every 5 s and
  // counts the silence from the last answer before the block, so 20 + 5 s and a margin.
  testing::LoopbackServer slow([](httplib::Server& s) {
    s.Post("/api/login", [](const httplib::Request&, httplib::Response& r) {
      std::this_thread::sleep_for(30s);
      r.status = 401;
      r.set_content(R"({"error": "wrong e-mail or password"})", "application/json");
    });
  });
  auto r = process::run(mode("--test-signin", {"TAVRIX_AUTH_SERVICE=" + slow.base(), "TAVRIX_TEST_OLD_SYNC=1"}), 150s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->status.text() << "\n" << r->out << r->err;
  auto lines = linesOf(r->out);
  ASSERT_GE(lines.size(), 3u) << r->out;
  std::smatch m;
  const std::string& probes = lines[lines.size() - 3];
  ASSERT_TRUE(std::regex_match(probes, m, std::regex("max window wait: ([0-9]+) ms over ([0-9]+) probes"))) << r->out;
  EXPECT_GE(std::stoi(m[1]), 20000) << "the window waited for the service";
  EXPECT_EQ(lines[lines.size() - 2], "hang reports: 1");
  EXPECT_EQ(lines.back(), "RESULT: MESSAGE");
  EXPECT_NE(r->out.find("watchdog: the window has not answered for"), std::string::npos) << r->out;
  EXPECT_TRUE(testing::entriesOf(tmp()).empty()) << "the work folder goes with its report";
}

TEST_F(WindowTrials, ChoiceTapOnlyMarksThePcAndNextChoosesIt) {
  auto r = process::run(mode("--test-choice"), 120s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->status.text() << "\n" << r->out << r->err;
  const std::string test = settings()->testPC;
  EXPECT_EQ(r->out, "scelto al tocco: " + test + "\nscelta ricevuta con Avanti: " + test + "\nRESULT: OK\n");
  EXPECT_FALSE(fs::exists(support() + "/desktop.json")) << "the check chooses nothing for the user";
}

TEST_F(WindowTrials, ChoiceOfAPcThatCannotBeChosenFails) {
  // A test PC without a name can be tapped, but Next never lights up for it.
  auto settings = json::parse(files::read(home / "nowhere.json").valueOr("{}"));
  ASSERT_TRUE(settings);
  (*settings)["test_pc"] = "";
  ASSERT_TRUE(files::write(home / "settings.json", json::dump(*settings)).ok());
  auto r = process::run(mode("--test-choice", {"TAVRIX_SETTINGS=" + home / "settings.json"}), 120s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status.code, 1) << r->status.text() << "\n" << r->out << r->err;
  EXPECT_EQ(r->out, "scelto al tocco: \nRESULT: FAIL (nessuna scelta arrivata da Avanti)\n");
}

// A copy of the staged app that an update may replace, and an office that offers the next
// version; the copy's own --version tells whether the swap happened.
class UpdateTrials : public WindowTrials {
 protected:
  void SetUp() override {
    WindowTrials::SetUp();
    auto o = OfficeSim::start(Json{{"update", Json::object()}});
    ASSERT_TRUE(o) << o.error().text();
    office = std::move(*o);
    ASSERT_TRUE(files::makeDirs(home / "apps").ok());
    auto cp = process::run({.argv = {"cp", "-a", std::getenv("TVX_BUNDLE"), bundle()}}, 60s);
    ASSERT_TRUE(cp && cp->status.success()) << (cp ? cp->err : cp.error().text());
  }
  std::string bundle() const { return home / "apps/TavrixLink.app"; }
  std::string version() const {
    auto r = process::run({.argv = {bundle() + "/Contents/MacOS/TavrixLink", "--version"}}, 20s);
    return r ? trimSpace(r->out) : "";
  }
  process::Launch trial(std::vector<std::string> env) const {
    env.push_back("TAVRIX_SETTINGS=" + office->settingsPath());
    env.push_back("TAVRIX_UPDATE_NO_OPEN=1");
    process::Launch l = mode("--test-update", env);
    l.argv[0] = bundle() + "/Contents/MacOS/TavrixLink";
    return l;
  }
  std::string offered() const { return fillText(texts::table("it").at("update_to"), {"26.017"}); }
  std::unique_ptr<OfficeSim> office;
};

TEST_F(UpdateTrials, TheButtonsUpdateEndsInClosingAndTheNewVersionTakesThePlace) {
  ASSERT_EQ(version(), "26.016");
  auto r = process::run(trial({}), 200s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->status.text() << "\n" << r->out << r->err;
  auto lines = linesOf(r->out);
  EXPECT_TRUE(hasLine(lines, "button: " + offered())) << r->out;
  EXPECT_TRUE(hasLine(lines, "click")) << r->out;
  ASSERT_GE(lines.size(), 3u) << r->out;
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 3], std::regex("max window wait: [0-9]+ ms over [0-9]+ probes")))
      << r->out;
  EXPECT_EQ(lines[lines.size() - 2], "hang reports: 0");
  EXPECT_EQ(lines.back(), "RESULT: CLOSING");
  EXPECT_EQ(countPrefixed(lines, "RESULT:"), 1);
  // The swap script waits for the trial's process to end, then moves the new version in.
  std::string now;
  for (int i = 0; i < 100 && (now = version()) != "26.017"; i++) std::this_thread::sleep_for(200ms);
  EXPECT_EQ(now, "26.017");
  EXPECT_FALSE(fs::exists(bundle() + ".old"));
}

TEST_F(UpdateTrials, AFailedUpdateEndsWithItsReasonAndTheAppStays) {
  struct Case {
    std::string name;
    Json fault;
    std::vector<std::string> env;
    std::string reason;  // the start of it
  };
  const Case cases[] = {
      {"signed by another key", {{"archive", "other_key"}}, {}, "the downloaded app failed the signature check"},
      {"the blocking variant", {{"status", 500}}, {"TAVRIX_TEST_OLD_SYNC=1"}, "the Tavrix service answered 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json fault = {{"reset", true}};
    fault.update(c.fault);
    ASSERT_TRUE(office->admin("/_sim/update", fault));
    auto r = process::run(trial(c.env), 200s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->status.success()) << r->status.text() << "\n" << r->out << r->err;
    auto lines = linesOf(r->out);
    EXPECT_TRUE(hasLine(lines, "click")) << r->out;
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("RESULT: FAILED " + c.reason)) << r->out;
    EXPECT_EQ(countPrefixed(lines, "RESULT:"), 1);
    EXPECT_EQ(version(), "26.016");
    EXPECT_TRUE(testing::entriesOf(tmp()).empty()) << "the work folder is removed at the end";
  }
}

TEST_F(UpdateTrials, AnUpdateThatHangsPastTheTimeLimitEndsInTimeout) {
  ASSERT_TRUE(office->admin("/_sim/update", Json{{"reset", true}, {"stall_after", 1000}, {"stalls", 100}}));
  // Long enough for the button to come and be clicked on a loaded machine.
  auto r = process::run(trial({"TAVRIX_TEST_SECONDS=20", "TAVRIX_UPDATE_STALL=120"}), 120s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status.code, 1) << r->status.text() << "\n" << r->out << r->err;
  auto lines = linesOf(r->out);
  EXPECT_TRUE(hasLine(lines, "click")) << r->out;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "RESULT: TIMEOUT");
  EXPECT_EQ(version(), "26.016");
}

}  // namespace
}  // namespace tvx::itest
