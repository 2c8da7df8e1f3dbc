/*
 * Checks the life of background work: a Tasks group hands each function a stop token, and joining
 * the group requests the stop and waits for them all. sleepFor is the link between the two, as it
 * returns false when a stop cuts it short, which lets a task end promptly. The rest covers closing
 * a Queue while a taker waits, and running a function detached.
 */
#include "core/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "core/sync.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;

TEST(Tasks, JoinStopsEveryTaskAndWaitsForIt) {
  // Declared outside the block so that it outlives the tasks that count in it.
  std::atomic<int> ended = 0;
  {
    Tasks tasks;
    for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(tasks.start([&](std::stop_token stop) {
        // Goes round again after a full hour and leaves only when a stop is requested.
        while (sleepFor(stop, 1h)) {
        }
        ++ended;
      }));
    }
    EXPECT_EQ(tasks.running(), 3u);
  }
  EXPECT_EQ(ended, 3) << "every task ended before the group went";
}

TEST(Tasks, NothingStartsOnceStopped) {
  Tasks tasks;
  tasks.stop();
  std::atomic<bool> ran = false;
  EXPECT_FALSE(tasks.start([&](std::stop_token) { ran = true; }));
  tasks.join();
  EXPECT_FALSE(ran);
}

TEST(Tasks, ATaskThatStartsAnotherWhileTheGroupJoinsIsRefused) {
  Tasks tasks;
  Event inside;
  std::atomic<int> refused = 0;
  ASSERT_TRUE(tasks.start([&](std::stop_token stop) {
    inside.set();
    // Ends when join requests the stop, so the start below comes while the group is already
    // joining.
    sleepFor(stop, 1h);
    if (!tasks.start([](std::stop_token) {})) ++refused;
  }));
  // Makes sure the task is running before the join begins.
  ASSERT_TRUE(inside.wait(5s));
  tasks.join();
  EXPECT_EQ(refused, 1);
}

TEST(Tasks, EndedTasksDoNotPileUp) {
  Tasks tasks;
  for (int i = 0; i < 50; i++) ASSERT_TRUE(tasks.start([](std::stop_token) {}));
  // The tasks end in their own time, so this polls for up to 200 times 5ms, one second.
  for (int i = 0; i < 200 && tasks.running() > 0; i++) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(tasks.running(), 0u);
}

TEST(SleepFor, AStopCutsTheSleepShort) {
  std::stop_source source;
  EXPECT_TRUE(sleepFor(source.get_token(), 1ms));
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleepFor(source.get_token(), 1h));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1min);
}

TEST(Queue, CloseWakesTakersAndRefusesPutsButKeepsWhatIsIn) {
  Queue<std::string> q(2);
  EXPECT_TRUE(q.tryPut("kept"));
  std::jthread closer([&] {
    std::this_thread::sleep_for(20ms);
    q.close();
  });
  EXPECT_EQ(q.take(), "kept");
  // Waits here, with the queue empty, until the closer thread closes it.
  EXPECT_EQ(q.take(), std::nullopt) << "a closed, empty queue wakes its taker";
  EXPECT_FALSE(q.tryPut("late"));
  // Returns at once despite the hour, since nothing can arrive any more.
  EXPECT_EQ(q.take(1h), std::nullopt);
  EXPECT_EQ(q.take(std::stop_token{}), std::nullopt);
  EXPECT_TRUE(q.closed());
}

TEST(RunDetached, RunsTheFunction) {
  auto done = std::make_shared<Event>();
  ASSERT_TRUE(runDetached([done] { done->set(); }));
  EXPECT_TRUE(done->wait(5s));
}

}  // namespace
}  // namespace tvx
