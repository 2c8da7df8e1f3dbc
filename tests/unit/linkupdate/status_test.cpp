/*
 * Takes one UpdateStatus through a whole job and then a second one. The first job waits on a
 * promise, so the test can look at the states in between before letting it end. The text a job
 * returns decides the outcome: a reason leads to "failed", an empty text to "closing".
 */
#include "linkupdate/status.h"

#include <gtest/gtest.h>

#include <future>

#include "core/sync.h"

namespace tvx::linkupdate {
namespace {

using namespace std::chrono_literals;

// Polls for up to 500 * 5ms = 2.5s. On a timeout it returns the state it found, so the caller's
// check shows it.
Status waitForState(const UpdateStatus& u, const std::string& state) {
  for (int i = 0; i < 500; ++i) {
    auto s = u.Current();
    if (s.State == state) return s;
    std::this_thread::sleep_for(5ms);
  }
  return u.Current();
}

TEST(UpdateStatus, OneJobAtATimeAndItsEnd) {
  UpdateStatus u;
  EXPECT_EQ(u.Current().State, "");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> runs{0};
  auto job = [&](const Progress& progress) {
    ++runs;
    progress(10, 100);
    released.wait();
    return std::string("the Tavrix service answered 500");
  };
  u.Start(job);
  u.Start(job);  // ignored: one is under way
  u.noteResume(2);
  auto s = u.Current();
  EXPECT_EQ(s.State, "downloading");
  EXPECT_EQ(s.Resumes, 2);
  // Changes the state while the job still runs, so the start below is refused too and runs stays
  // at 1.
  u.Installing();
  u.noteResume(3);  // only while downloading
  u.Start(job);
  EXPECT_EQ(u.Current().State, "installing");
  release.set_value();
  s = waitForState(u, "failed");
  EXPECT_EQ(s.State, "failed");
  EXPECT_EQ(s.Why, "the Tavrix service answered 500");
  EXPECT_EQ(s.Done, 10);
  EXPECT_EQ(s.Total, 100);
  EXPECT_EQ(s.Resumes, 2);
  EXPECT_EQ(runs, 1);

  // From "failed" a new start begins again, afresh.
  u.Start([](const Progress&) { return std::string(); });
  s = waitForState(u, "closing");
  EXPECT_EQ(s.State, "closing");
  EXPECT_EQ(s.Why, "");
  EXPECT_EQ(s.Done, 0);
  EXPECT_EQ(s.Resumes, 0);
  EXPECT_EQ(json::dump(toJson(s)), R"({"state":"closing","done":0,"total":0,"why":"","resumes":0})");
}

}  // namespace
}  // namespace tvx::linkupdate
