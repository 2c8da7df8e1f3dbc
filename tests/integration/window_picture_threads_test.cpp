// Pictures of a window taken from several tasks at once, as the latency self test does while the
// desktop's watchers read the same window, with the window changing size under them.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "integration/support_x_desk.h"
#include "platform/window_picture.h"
#include "platform/windows.h"

using namespace std::chrono_literals;

namespace tvx::itest {
namespace {

TEST(WindowPictureThreads, ManyTasksPictureAWindowThatChangesUnderThem) {
  auto desk = XDesk::start(true);
  ASSERT_TRUE(desk) << desk.error().text();
  auto win = (*desk)->window({"400x300+0+0:magenta"});
  ASSERT_TRUE(win) << win.error().text();
  const pid_t pid = (*win)->pid();
  std::atomic<bool> stop{false};
  std::atomic<int> pictures{0}, misses{0};
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&] {
      while (!stop) {
        // A picture taken while the window is being resized may be missing, never broken.
        if (platform::tvx_capture_hash(pid) != 0) {
          ++pictures;
        } else {
          ++misses;
        }
        std::this_thread::sleep_for(15ms);
      }
    });
  }
  tasks.emplace_back([&] {
    platform::AxState ax;
    for (int i = 0; !stop; ++i) {
      platform::tvx_ax_set(ax, pid, 1, i % 2 ? 640 : 320, i % 2 ? 480 : 240);
      double x, y, w, h;
      platform::tvx_window_bounds(pid, &x, &y, &w, &h);
      ::kill(pid, SIGUSR1);
      std::this_thread::sleep_for(10ms);
    }
  });
  std::this_thread::sleep_for(4s);
  stop = true;
  tasks.clear();
  EXPECT_GT(pictures.load(), 20) << misses.load() << " missed";
  EXPECT_NE(platform::tvx_capture_hash(pid), 0u);
}

}  // namespace
}  // namespace tvx::itest
