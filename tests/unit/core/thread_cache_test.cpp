#include "core/thread_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/sync.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;

// How many tasks the current thread has run, so a reused thread shows itself.
thread_local int tasksHere = 0;

// Runs one task and waits for it; answers how many tasks its thread had run by then.
int runOne(ThreadCache& cache) {
  Queue<int> done(1);
  EXPECT_TRUE(cache.run([&] { done.tryPut(++tasksHere); }));
  auto n = done.take(10s);
  EXPECT_TRUE(n.has_value());
  return n.value_or(-1);
}

TEST(ThreadCache, AFinishedThreadTakesTheNextTask) {
  ThreadCache cache(4, 10s);
  int first = runOne(cache);
  EXPECT_EQ(first, 1);
  // The thread may still be on its way to waiting; the next task goes to it or to a new one.
  int later = 0;
  for (int i = 0; i < 50 && later < 2; i++) later = runOne(cache);
  EXPECT_GE(later, 2);
}

TEST(ThreadCache, WithoutRoomNoThreadIsKept) {
  ThreadCache cache(0, 10s);
  for (int i = 0; i < 5; i++) EXPECT_EQ(runOne(cache), 1);
}

TEST(ThreadCache, TasksRunSideBySideBeyondTheWaitingThreads) {
  ThreadCache cache(2, 10s);
  // Eight tasks that only end together prove eight threads at once.
  const int n = 8;
  std::atomic<int> arrived{0};
  Event all;
  Queue<int> done(n);
  for (int i = 0; i < n; i++) {
    ASSERT_TRUE(cache.run([&] {
      if (++arrived == n) all.set();
      done.tryPut(all.wait(10s) ? 1 : 0);
    }));
  }
  for (int i = 0; i < n; i++) EXPECT_EQ(done.take(10s).value_or(-1), 1);
}

TEST(ThreadCache, AnIdleThreadEndsAfterItsTime) {
  ThreadCache cache(4, 1ms);
  EXPECT_EQ(runOne(cache), 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runOne(cache), 1);
}

}  // namespace
}  // namespace tvx
