// The capture with real processes: a child starts it and dies, and the next start makes the report.
#include "linkcrash/capture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/files.h"
#include "linkcrash/reports.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx::linkcrash {
namespace {

// Runs the crash child (tests/helpers/crash_child.cpp) in `support` with a mode.
process::ExitStatus runChild(const std::string& support, const std::string& mode, std::vector<std::string> env = {}) {
  const char* child = std::getenv("TVX_CRASH_CHILD");
  EXPECT_NE(child, nullptr) << "TVX_CRASH_CHILD names the crash child";
  if (child == nullptr) return {};
  process::Launch l;
  l.argv = {child, support, mode};
  l.env = std::move(env);
  l.out = process::Output::Null;
  l.err = process::Output::Null;
  auto r = process::run(l, 60s);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r ? r->status : process::ExitStatus{};
}

struct Death {
  const char* mode;
  int signal;
  std::vector<const char*> says;  // the error line and the frame of the function that died
};

class CaptureDeaths : public ::testing::TestWithParam<Death> {};

TEST_P(CaptureDeaths, TheNextStartMakesOneReportWithTheErrorAndEveryThreadsStack) {
  const Death& d = GetParam();
  testing::TempDir support("tvx-capture");
  auto died = runChild(support.path, d.mode);
  EXPECT_FALSE(died.exited);
  EXPECT_EQ(died.signal, d.signal) << died.text();
  EXPECT_TRUE(Pending(support.path).empty()) << "the capture becomes a report only at the next start";

  auto next = runChild(support.path, "exit");
  ASSERT_TRUE(next.success()) << next.text();
  auto reports = Pending(support.path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(kindOf(reports[0]), "go");
  std::string text = testing::readOr(reports[0]);
  for (const char* s : d.says) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  // The other threads: one parked, with its frames named, one that blocks signals and is passed by.
  EXPECT_NE(text.find("parkedHelperThread()"), std::string::npos) << text;
  EXPECT_NE(text.find("(no answer within 500ms)"), std::string::npos) << text;
  EXPECT_NE(text.find(" main"), std::string::npos) << text;
  EXPECT_EQ(testing::readOr(crashesDir(support.path) + "/" + kCaptureFile), "");

  // A third start finds nothing new to report.
  ASSERT_TRUE(runChild(support.path, "exit").success());
  EXPECT_EQ(Pending(support.path).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, CaptureDeaths,
    ::testing::Values(
        Death{"segv-thread",
              SIGSEGV,
              {"fatal error: SIGSEGV: segmentation violation (SEGV_MAPERR) at address 0x0000000000000010\n",
               "(crashed):\n  #0 (anonymous namespace)::dieBySegvOnSecondThread() at "}},
        Death{"abort", SIGABRT, {"fatal error: SIGABRT: aborted", "callAbort()"}},
        Death{"exception",
              SIGABRT,
              {"fatal error: uncaught exception std::runtime_error: the disk is on fire\n", "throwUncaught()"}},
        Death{"exception-thread",
              SIGABRT,
              {"fatal error: uncaught exception std::runtime_error: the disk is on fire\n", "throwUncaught()"}}),
    [](const auto& info) {
      std::string name = info.param.mode;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

TEST(Capture, ABlankCaptureFileMakesNoReportAndIsEmptied) {
  testing::TempDir support("tvx-capture");
  std::string file = crashesDir(support.path) + "/" + kCaptureFile;
  ASSERT_TRUE(files::makeDirs(crashesDir(support.path)));
  ASSERT_TRUE(files::write(file, "\n\n  \n\t\n", 0644));
  ASSERT_TRUE(runChild(support.path, "exit").success());
  EXPECT_TRUE(Pending(support.path).empty());
  EXPECT_EQ(testing::readOr(file), "");
  EXPECT_EQ(testing::modeOf(file), 0600u);
  EXPECT_EQ(testing::modeOf(crashesDir(support.path)), 0700u);
}

// ThreadSanitizer's own handler ends a crashing child with the run's exit code, which its test
// run sets to 0 to judge the reports afterwards; without it, the signal's default ends the child.
std::vector<std::string> noThreadSanitizerSegvHandler() {
#if defined(__SANITIZE_THREAD__)
  const char* opts = std::getenv("TSAN_OPTIONS");
  return {std::string("TSAN_OPTIONS=") + (opts ? opts : "") + " handle_segv=0"};
#else
  return {};
#endif
}

TEST(Capture, AfterReleaseACrashIsNoLongerWritten) {
  testing::TempDir support("tvx-capture");
  // The handlers from before come back: the default, or a sanitizer's, which ends with a status.
  auto died = runChild(support.path, "released-segv", noThreadSanitizerSegvHandler());
  EXPECT_FALSE(died.success()) << died.text();
  EXPECT_EQ(testing::readOr(crashesDir(support.path) + "/" + kCaptureFile), "");
}

TEST(Capture, AHugeCaptureBecomesATrimmedReport) {
  testing::TempDir support("tvx-capture");
  ASSERT_TRUE(files::makeDirs(crashesDir(support.path)));
  ASSERT_TRUE(files::write(crashesDir(support.path) + "/" + kCaptureFile, std::string(20 << 20, 'q')));
  ASSERT_TRUE(runChild(support.path, "exit").success());
  auto reports = Pending(support.path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_LE(testing::readOr(reports[0]).size(), 49152u);
}

TEST(Capture, AFolderThatCannotBeMadeIsTheError) {
  testing::TempDir support("tvx-capture");
  // A file where the support folder should be.
  ASSERT_TRUE(files::write(support / "blocked", "x"));
  Capture c;
  auto st = c.start(support / "blocked");
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(c.capturing());
  c.Release();
}

}  // namespace
}  // namespace tvx::linkcrash
