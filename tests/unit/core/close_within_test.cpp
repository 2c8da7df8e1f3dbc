/*
 * Checks both outcomes of CloseWithin: true when the close function ends before the limit, false
 * when the limit passes first, with the close still running on afterwards.
 */
#include "core/close_within.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "core/sync.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;

TEST(CloseWithin, TrueWhenTheCloseEndsInTime) {
  auto closed = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(CloseWithin([closed] { *closed = true; }, 5s));
  EXPECT_TRUE(closed->load());
}

TEST(CloseWithin, FalseWhenItHangsAndTheCloseGoesOn) {
  // Shared with the close function, which outlives the CloseWithin call that gave up on it.
  auto release = std::make_shared<Event>();
  auto ended = std::make_shared<Event>();
  EXPECT_FALSE(CloseWithin(
      [release, ended] {
        release->wait(30s);
        ended->set();
      },
      50ms));
  EXPECT_FALSE(ended->isSet());
  release->set();
  EXPECT_TRUE(ended->wait(5s)) << "the late close still runs to its end";
}

}  // namespace
}  // namespace tvx
