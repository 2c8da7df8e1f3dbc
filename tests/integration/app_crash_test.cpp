// The app itself: a crash of the running app is captured, and its next start sends the report
// to the office.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "integration/support_display.h"
#include "support/office_sim.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx::itest {
namespace {

// Runs the real bundle twice against one simulated office. The fixture gives both runs the same
// temporary home, display and settings path, so what the first run leaves on disk is what the
// second one finds. The test ends the first run with SIGSEGV, reads its capture straight from
// disk, checks that the office has no report yet, then starts the app again and polls the office
// until one arrives.
class AppCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    auto shared = sharedDisplay();
    ASSERT_TRUE(shared.ok()) << shared.error().text();
    display_ = *shared;
    auto office = OfficeSim::start(json::Json::object());
    ASSERT_TRUE(office.ok()) << office.error().text();
    office_ = std::move(office).value();
  }

  Result<std::unique_ptr<process::Child>> startApp() {
    process::Launch l;
    l.argv = {std::string(std::getenv("TVX_BUNDLE")) + "/Contents/MacOS/TavrixLink"};
    l.env = {"HOME=" + home_.path,
             "XDG_DATA_HOME=" + home_.path + "/data",
             "DISPLAY=" + display_,
             "DBUS_SESSION_BUS_ADDRESS=disabled:",
             "WEBKIT_DISABLE_COMPOSITING_MODE=1",
             "TAVRIX_SETTINGS=" + office_->settingsPath()};
    l.out = l.err = process::Output::Null;
    return process::start(l);
  }

  std::string support() const { return home_.path + "/data/Tavrix"; }
  std::string capture() const { return support() + "/crashes/go-crash.txt"; }

  // Polls until `ok` holds or the limit passes.
  template <typename F>
  bool waitFor(F ok, std::chrono::milliseconds limit = 30s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (ok()) return true;
      std::this_thread::sleep_for(50ms);
    }
    // One more look after the limit: a condition that came true during the last 50 ms sleep still
    // counts, and a limit of zero still asks once.
    return ok();
  }

  json::Json received() {
    auto r = office_->adminGet("/_sim/crashes");
    // A request that fails gives an empty array, so a poll on this simply goes round again.
    return r ? (*r)["reports"] : json::Json::array();
  }

  std::string display_;
  testing::TempDir home_{"tvx-app-crash"};
  std::unique_ptr<OfficeSim> office_;
};

TEST_F(AppCrash, ACrashedRunIsReportedByTheNextStart) {
  auto first = startApp();
  ASSERT_TRUE(first.ok()) << first.error().text();
  // Capturing once the capture file exists; the window is up once the log says the flow began.
  ASSERT_TRUE(waitFor([&] { return files::exists(capture()) && files::exists(support() + "/app.log"); }));
  // That both files exist does not tell how far the start has come; the extra second lets it go
  // further before the signal.
  std::this_thread::sleep_for(1s);
  (*first)->signal(SIGSEGV);
  auto died = (*first)->wait();
  EXPECT_EQ(died.signal, SIGSEGV) << died.text();
  std::string captured = testing::readOr(capture());
  // rfind from position 0 can match only at the very start, so this is a prefix test. What follows
  // the prefix varies from run to run and is not compared.
  EXPECT_EQ(captured.rfind("fatal error: SIGSEGV: segmentation violation, sent by process ", 0), 0u) << captured;
  EXPECT_TRUE(received().empty());

  auto second = startApp();
  ASSERT_TRUE(second.ok()) << second.error().text();
  // The outcome is kept and asserted only after the second app has been stopped and waited for; an
  // ASSERT here would return with the app still running.
  bool arrived = waitFor([&] { return !received().empty(); });
  (*second)->signal(SIGTERM);
  (*second)->wait();
  ASSERT_TRUE(arrived) << office_->logs();
  json::Json got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["kind"], "go");
  EXPECT_EQ(got[0]["version"], "26.016");
  std::string text = got[0]["text"];
  // Every thread's stack, the main thread's with the app's own functions named.
  EXPECT_NE(text.find("(crashed):"), std::string::npos) << text;
  EXPECT_NE(text.find("tvx::app::runMain"), std::string::npos) << text;
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 20) << text;
}

}  // namespace
}  // namespace tvx::itest
