// A crash of a real process reaches the demo office at the next start, and the office's answer
// decides whether the report stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>

#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "support/office_sim.h"
#include "linkauth/account.h"
#include "linkcrash/capture.h"
#include "linkcrash/report_crashes.h"
#include "linkcrash/reports.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx {
namespace {

// Drives the crash path from a dying process to the office. A helper program named by
// TVX_CRASH_CHILD dies in the chosen way, a second run of it in mode "exit" turns the capture into
// a pending report, and reportCrashes, called in the test process, sends it. The support folder
// ties the steps together: the helper gets its path, and the account and the pending reports are
// looked up there. The tests then compare what is still pending with what the office says it
// received.
process::ExitStatus crashChild(const std::string& support, const std::string& mode) {
  const char* child = std::getenv("TVX_CRASH_CHILD");
  EXPECT_NE(child, nullptr);
  process::Launch l;
  // Without the variable /bin/false runs instead: it ends at once with a failure, so the callers'
  // checks fail and no null pointer goes into argv.
  l.argv = {child ? child : "/bin/false", support, mode};
  l.out = process::Output::Null;
  l.err = process::Output::Null;
  auto r = process::run(l, 60s);
  return r ? r->status : process::ExitStatus{};
}

class CrashReports : public ::testing::Test {
 protected:
  void SetUp() override {
    auto office = itest::OfficeSim::start(json::Json::object());
    ASSERT_TRUE(office.ok()) << office.error().text();
    office_ = std::move(office).value();
    ASSERT_TRUE(json::read(office_->ready()["service"], "url", url_));
    // Reports take their sender from this file, which is why the first test expects the same
    // e-mail in what the office received.
    ASSERT_TRUE(linkauth::save(support_ / "account", {"anna@studio.test", "ses-1", "dev-1", "Anna", "Studio"}));
  }

  // The limit is for talking to the service; the hang test passes 500 ms to see it run out.
  linkcrash::ReportSite site(std::chrono::milliseconds limit = 30s) {
    return {support_.path, support_ / "account", "26.016", {url_, limit}};
  }
  json::Json received() {
    auto r = office_->adminGet("/_sim/crashes");
    return r ? (*r)["reports"] : json::Json::array();
  }

  testing::TempDir support_{"tvx-crash-office"};
  std::unique_ptr<itest::OfficeSim> office_;
  std::string url_;
};

TEST_F(CrashReports, ACrashOnASecondThreadReachesTheOfficeWithEveryMember) {
  auto died = crashChild(support_.path, "segv-thread");
  ASSERT_EQ(died.signal, SIGSEGV) << died.text();
  // The next start: the capture becomes a report, then the reports are sent.
  ASSERT_TRUE(crashChild(support_.path, "exit").success());
  ASSERT_EQ(linkcrash::Pending(support_.path).size(), 1u);
  linkcrash::reportCrashes(site());
  EXPECT_TRUE(linkcrash::Pending(support_.path).empty());

  json::Json got = received();
  ASSERT_EQ(got.size(), 1u) << got.dump();
  const json::Json& r = got[0];
  EXPECT_EQ(r["platform"], settings()->platform);
  EXPECT_EQ(r["version"], "26.016");
  EXPECT_EQ(r["device"], linkcrash::originOf(site()).device);
  EXPECT_NE(r["os"].get<std::string>().find(" amd64"), std::string::npos);
  EXPECT_EQ(r["email"], "anna@studio.test");
  EXPECT_EQ(r["kind"], "go");
  // Twenty characters ending in Z fit a UTC time to the second: 10 for the date, 1 for the T, 8
  // for the time and 1 for the Z.
  EXPECT_EQ(r["when"].get<std::string>().size(), 20u);
  EXPECT_EQ(r["when"].get<std::string>().back(), 'Z');
  std::string text = r["text"];
  EXPECT_EQ(text.rfind("fatal error: SIGSEGV", 0), 0u) << text;
  // The function's name, not just an address, has to be in the text, and it is one that ran on the
  // second thread.
  EXPECT_NE(text.find("dieBySegvOnSecondThread()"), std::string::npos) << text;
  EXPECT_EQ(r["user_agent"], "TavrixLink (" + settings()->platform + ") 26.016");
  EXPECT_EQ(r["content_type"], "application/json");
}

TEST_F(CrashReports, AnAnswerOf500KeepsTheReportForTheNextStart) {
  ASSERT_EQ(crashChild(support_.path, "abort").signal, SIGABRT);
  ASSERT_TRUE(crashChild(support_.path, "exit").success());
  ASSERT_TRUE(office_->admin("/_sim/crash", {{"status", 500}}).ok());
  linkcrash::reportCrashes(site());
  EXPECT_EQ(linkcrash::Pending(support_.path).size(), 1u);
  EXPECT_TRUE(received().empty());

  ASSERT_TRUE(office_->admin("/_sim/crash", {{"status", 200}}).ok());
  // No new crash happens in between, so this sends the report kept from the refused attempt;
  // callAbort() in its text confirms which one it is.
  linkcrash::reportCrashes(site());
  EXPECT_TRUE(linkcrash::Pending(support_.path).empty());
  ASSERT_EQ(received().size(), 1u);
  EXPECT_NE(received()[0]["text"].get<std::string>().find("callAbort()"), std::string::npos);
}

TEST_F(CrashReports, AServiceThatHangsEndsAtTheLimitAndKeepsTheReport) {
  // Saved directly, with no crash behind it: only the sending matters here.
  ASSERT_TRUE(linkcrash::Save(support_.path, "hang", "the window has not answered for 21s").ok());
  ASSERT_TRUE(office_->admin("/_sim/crash", {{"hang", true}}).ok());
  // The call has to come back by itself. Nothing in the test would interrupt it, so a send that
  // ignored its limit would hang the test here.
  linkcrash::reportCrashes(site(500ms));
  EXPECT_EQ(linkcrash::Pending(support_.path).size(), 1u);
  ASSERT_TRUE(office_->admin("/_sim/crash", {{"hang", false}}).ok());
  linkcrash::reportCrashes(site());
  EXPECT_TRUE(linkcrash::Pending(support_.path).empty());
}

}  // namespace
}  // namespace tvx
