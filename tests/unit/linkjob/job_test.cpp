/*
 * Runs functions through a Job and follows them by polling. One task runs at a time, and its
 * outcome, a returned string or the text of an exception, stays readable until the next accepted
 * start. Events hold a task still where a check must see it running, so those checks do not depend
 * on timing.
 */
#include "linkjob/job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "core/sync.h"

using namespace std::chrono_literals;

namespace tvx::linkjob {
namespace {

// Waits for the job to end, polling the way the page does.
Result waitDone(const Job& job) {
  // At most 1000 polls 5 ms apart, about five seconds; after that the last state is returned as it
  // is, and the caller's comparison shows it.
  for (int i = 0; i < 1000; i++) {
    Result r = job.Poll();
    if (r.done) return r;
    std::this_thread::sleep_for(5ms);
  }
  return job.Poll();
}

TEST(Job, IdleBeforeAnyStart) {
  Job job;
  EXPECT_EQ(job.Poll(), (Result{false, ""}));
}

TEST(Job, OneAtATimeAndTheOutcomeStaysUntilTheNextStart) {
  Job job;
  Event gate;
  std::atomic<int> runs{0};
  ASSERT_TRUE(job.Start([&] {
    runs++;
    gate.wait();
    return std::string("wrong e-mail or password");
  }));
  // The first task is still held at the gate, so this start must be refused; `runs` staying 1
  // shows that the refused function never ran.
  EXPECT_FALSE(job.Start([&] {
    runs++;
    return std::string("second");
  })) << "a job already runs";
  EXPECT_EQ(job.Poll(), (Result{false, ""}));
  gate.set();
  EXPECT_EQ(waitDone(job), (Result{true, "wrong e-mail or password"}));
  EXPECT_EQ(job.Poll(), (Result{true, "wrong e-mail or password"}));
  EXPECT_EQ(runs, 1);

  Event second;
  ASSERT_TRUE(job.Start([&] {
    second.wait();
    return std::string();
  }));
  EXPECT_EQ(job.Poll(), (Result{false, ""})) << "a new start clears the last outcome";
  second.set();
  EXPECT_EQ(waitDone(job), (Result{true, ""}));
}

TEST(Job, AThrowingFunctionStillEndsTheJob) {
  Job job;
  // The return type is written out because a lambda that only throws would deduce void.
  ASSERT_TRUE(job.Start([]() -> std::string { throw std::runtime_error("boom"); }));
  EXPECT_EQ(waitDone(job), (Result{true, "boom"}));
  EXPECT_TRUE(job.Start([] { return std::string("again"); }));
  EXPECT_EQ(waitDone(job), (Result{true, "again"}));
}

TEST(Job, EndingWaitsForTheRunningTask) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    Job job;
    ASSERT_TRUE(job.Start([finished] {
      std::this_thread::sleep_for(50ms);
      *finished = true;
      return std::string();
    }));
  }
  // The block ends while the task still sleeps, so the flag can be true here only if the
  // destructor waited.
  EXPECT_TRUE(*finished);
}

TEST(Job, ResultAsThePageReadsIt) {
  EXPECT_EQ(json::dump(Result{}.toJson()), R"({"done":false,"result":""})");
  EXPECT_EQ(json::dump(Result{true, "the Tavrix service answered 502"}.toJson()),
            R"({"done":true,"result":"the Tavrix service answered 502"})");
}

}  // namespace
}  // namespace tvx::linkjob
