/*
 * Checks the queue that hands functions to the window's loop. Pushing stores a function and wakes
 * the loop if no wake-up is pending; drain() runs the batch and tells whether more came in
 * meanwhile. The tests play the loop by calling drain() themselves and count the wake-ups.
 */
#include "platform/linux/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tvx::platform::linux_impl {
namespace {

// Stands in for the window's loop: remembers each wake-up so the test decides when it drains.
struct Loop {
  std::atomic<int> wakes = 0;
  // The callback holds a pointer to this Loop, so the object must stay where it is while the queue
  // lives.
  std::shared_ptr<DispatchQueue> q = std::make_shared<DispatchQueue>([this](std::shared_ptr<DispatchQueue>) { ++wakes; });
};

TEST(DispatchQueue, RunsInOrderWithOneWakePerBatch) {
  Loop loop;
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) loop.q->push([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(loop.wakes, 1);
  EXPECT_TRUE(ran.empty()) << "dispatch returns before the function runs";
  EXPECT_FALSE(loop.q->drain());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  loop.q->push([&ran] { ran.push_back(5); });
  EXPECT_EQ(loop.wakes, 2) << "an empty queue wakes the loop again";
}

TEST(DispatchQueue, FunctionsHandedWhileDrainingWaitForTheNextTurn) {
  Loop loop;
  std::vector<int> ran;
  loop.q->push([&] {
    ran.push_back(1);
    loop.q->push([&] { ran.push_back(3); });
  });
  loop.q->push([&] { ran.push_back(2); });
  EXPECT_TRUE(loop.q->drain()) << "more work came in, so the loop keeps the wake-up";
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(loop.q->drain());
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  // The function pushed during the drain caused no second wake-up. The true returned above is the
  // loop's only sign to come back, and ignoring it would leave that function waiting.
  EXPECT_EQ(loop.wakes, 1);
}

TEST(DispatchQueue, NothingRunsOnceEnded) {
  Loop loop;
  int ran = 0;
  loop.q->push([&] { ++ran; });
  loop.q->push([&] { loop.q->end(); });
  loop.q->push([&] { ++ran; });
  EXPECT_FALSE(loop.q->drain());
  EXPECT_EQ(ran, 1) << "a function waiting behind the end is dropped";
  loop.q->push([&] { ++ran; });
  EXPECT_FALSE(loop.q->drain());
  EXPECT_EQ(ran, 1) << "a function handed after the end is dropped";
}

TEST(DispatchQueue, DroppedFunctionsReleaseWhatTheyHold) {
  Loop loop;
  auto held = std::make_shared<int>(1);
  loop.q->push([held] {});
  loop.q->end();
  loop.q->push([held] {});
  // A count of 1 is the test's own pointer: end() freed the waiting function, and the later push
  // did not keep its own.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(DispatchQueue, KeepsEachThreadsOrderUnderConcurrentPushes) {
  Loop loop;
  constexpr int kThreads = 4, kEach = 2000;
  // Filled by drain() on this thread alone, so the vectors need no lock although four threads
  // push.
  std::vector<std::vector<int>> seen(kThreads);
  {
    // The threads join when this block ends, before the results are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) loop.q->push([&seen, t, i] { seen[t].push_back(i); });
      });
    }
    // Drains while the others push, as the window's loop would.
    std::size_t total = 0;
    // Runs until all 4 * 2000 = 8000 functions have run; a lost one would show as a hang here.
    while (total < kThreads * kEach) {
      loop.q->drain();
      total = 0;
      for (auto& s : seen) total += s.size();
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

}  // namespace
}  // namespace tvx::platform::linux_impl
