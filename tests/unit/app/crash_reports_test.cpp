// What a hang report of the app says about its situation, and the sending of the waiting reports
// on the app's tasks.
#include "app/crash_reports.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/files.h"
#include "core/settings.h"
#include "linkcrash/reports.h"
#include "platform/paths.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "unit/support/log_capture.h"

namespace tvx::app {
namespace {

using namespace std::chrono_literals;

TEST(HangContext, NamesThePCInCapitalsTheDesktopClientAndTheVersion) {
  EXPECT_EQ(hangContext("studio-pc", 4242, "26.016"), "computer: STUDIO-PC\ndesktop pid: 4242\nversion: 26.016");
  EXPECT_EQ(hangContext("", 0, "26.016"), "computer: \ndesktop pid: 0\nversion: 26.016");
}

// The service takes the request and never answers; the app quits meanwhile.
TEST(SendCrashReports, QuittingEndsASendingTheServiceHoldsAndKeepsTheReport) {
  Event arrived;
  testing::RawServer service([&](int fd, std::stop_token stop) {
    testing::RawServer::readHead(fd);
    arrived.set();
    sleepFor(stop, std::chrono::hours(1));
  });
  testing::DataHome home;
  testing::SavedSettings saved;
  BuildSettings s = *settings();
  s.authService = service.base();
  setSettings(s);
  ASSERT_TRUE(files::makeDirs(supportDir() + "/crashes", 0700));
  ASSERT_TRUE(files::write(supportDir() + "/crashes/crash-20260314-093005.127-go.txt", "it broke"));

  testing::LogCapture log;
  Event joined;
  {
    Tasks tasks;
    sendCrashReports(tasks);
    ASSERT_TRUE(arrived.wait(30s)) << "the report was never sent";
    std::jthread quit([&] {
      tasks.join();
      joined.set();
    });
    // The request's own limit is 30 s: ending well before it is the stop's doing.
    EXPECT_TRUE(joined.wait(20s)) << "the sending did not end at the quit";
  }
  EXPECT_EQ(linkcrash::Pending(supportDir()).size(), 1u) << "the report waits for the next start";
  EXPECT_NE(log.text().find("crash reports: "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("(kept for next time)"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace tvx::app
