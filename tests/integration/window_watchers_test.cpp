// The desktop watchers on a real window under openbox.
#include "app/window_watchers.h"

#include <gtest/gtest.h>

#include <thread>

#include "integration/support_x_desk.h"

namespace tvx::app {
namespace {

using namespace std::chrono_literals;

TEST(WindowWatchersUnderX, PlaceThenFollowAMoveMadeByTheWindowManager) {
  auto desk = itest::XDesk::start(true);
  ASSERT_TRUE(desk) << desk.error().text();
  auto w = (*desk)->window({"--ping", "500x400"});
  ASSERT_TRUE(w) << w.error().text();
  const pid_t pid = (*w)->pid();
  platform::AxState ax;
  auto ws = nativeWindowSystem(ax);
  WatchTime real;

  std::stop_source never;
  const Placement wanted{60, 40, 700, 500};
  place(*ws, real, pid, wanted, 10s, never.get_token());
  EXPECT_EQ(ws->bounds(pid), wanted);

  std::stop_source ended;
  Followed followed;
  std::jthread follower([&] { followed = follow(*ws, real, pid, ended.get_token()); });
  std::this_thread::sleep_for(2500ms);
  // A move the way a pager or the user's drag makes it: the window manager moves the frame.
  ASSERT_EQ(platform::tvx_ax_set(ax, pid, 0, 300, 200), 1);
  std::this_thread::sleep_for(3500ms);
  ended.request_stop();
  follower.join();
  auto now = ws->bounds(pid);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->X, 300);
  EXPECT_EQ(now->Y, 200);
  EXPECT_EQ(followed.last, *now);
  EXPECT_GE((followed.polls[{now->W, now->H}]), 3);
  EXPECT_EQ(ws->responds(pid), 1);
}

}  // namespace
}  // namespace tvx::app
