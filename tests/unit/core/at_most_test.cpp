/*
 * Runs forEachAtMost over ranges of indexes and checks that each item is worked on exactly once,
 * that no more items are in hand together than the width allows, and that the thread count is back
 * to its old value on return. The second test passes a starter that throws after a set number of
 * threads, so the call must finish with the helpers it got. Tally's counters are atomics because
 * work() runs on several threads at once.
 */
#include "core/at_most.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

#include "support/proc_stats.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;

// Counts how many items are worked on at once, and marks each one done.
struct Tally {
  explicit Tally(std::size_t n) : done(n) {}
  std::vector<std::atomic<int>> done;
  std::atomic<int> now{0}, most{0}, mostThreads{0};
  void work(std::size_t i) {
    int at = ++now;
    // A failed exchange reloads seen, so the loop ends once the stored peak is at least at.
    for (int seen = most.load(); at > seen && !most.compare_exchange_weak(seen, at);) {
    }
    int threads = testing::threadCount();
    for (int seen = mostThreads.load(); threads > seen && !mostThreads.compare_exchange_weak(seen, threads);) {
    }
    // Holds the item open long enough for others to overlap with it.
    std::this_thread::sleep_for(1ms);
    done[i]++;
    --now;
  }
  bool eachOnce() const {
    for (const auto& d : done) {
      if (d.load() != 1) return false;
    }
    return true;
  }
};

TEST(ForEachAtMost, EveryItemOnceAndNeverMoreAtOnceThanTheWidth) {
  struct Case {
    std::size_t n, width;
  } cases[] = {{0, 32}, {1, 32}, {5, 32}, {1000, 32}, {40, 1}, {40, 0}};
  for (const auto& c : cases) {
    Tally t(c.n);
    const int threads = testing::threadCount();
    forEachAtMost(c.n, c.width, [&](std::size_t i) { t.work(i); });
    EXPECT_TRUE(t.eachOnce()) << c.n << " on " << c.width;
    EXPECT_LE(static_cast<std::size_t>(t.most.load()), std::max<std::size_t>(c.width, 1)) << c.n;
    // The calling thread works too: width 32 allows 31 extra threads, and width 0 counts as 1 and
    // allows none.
    EXPECT_LE(t.mostThreads.load(), threads + static_cast<int>(std::max<std::size_t>(c.width, 1)) - 1) << c.n;
    EXPECT_EQ(testing::threadCount(), threads) << "every helper is joined";
  }
}

TEST(ForEachAtMost, WhenNoThreadCanBeHadTheWorkIsStillDone) {
  for (int startable : {0, 3}) {
    Tally t(200);
    int started = 0;
    TaskStarter scarce = [&](std::function<void()> fn) {
      if (started == startable) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      started++;
      return std::jthread(std::move(fn));
    };
    forEachAtMost(200, 32, [&](std::size_t i) { t.work(i); }, scarce);
    EXPECT_TRUE(t.eachOnce()) << startable;
    // With 3 helpers started, the caller makes 4.
    EXPECT_LE(t.most.load(), startable + 1);
  }
}

}  // namespace
}  // namespace tvx
