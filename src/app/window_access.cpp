/*
 * Turns the native window calls, which report through status numbers and output arguments, into
 * placements, booleans and log lines. The free functions do the conversion, and `NativeWindows`
 * offers them together with a few direct native calls as a `WindowSystem`, so the watchers depend
 * only on that interface. Moves and resizes share one `AxState`, from which the error of a refused
 * call is read.
 */
#include "app/window_access.h"

#include "core/log.h"
#include "platform/window_picture.h"

namespace tvx::app {

FoundBounds windowBounds(pid_t pid) {
  double x = 0, y = 0, w = 0, h = 0;
  if (platform::tvx_window_bounds(pid, &x, &y, &w, &h) != 1) return {};
  return {{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), static_cast<std::int64_t>(w),
           static_cast<std::int64_t>(h)},
          true};
}

std::vector<Placement> displays() {
  // Room for 8 displays of four numbers each: x, y, width, height. Display 1 fills entries 4 to 7.
  // The limit passed below must fit this array.
  double out[32] = {};
  const int n = platform::tvx_displays(out, 8);
  std::vector<Placement> list;
  for (int i = 0; i < n; ++i) {
    list.push_back({static_cast<std::int64_t>(out[i * 4]), static_cast<std::int64_t>(out[i * 4 + 1]),
                    static_cast<std::int64_t>(out[i * 4 + 2]), static_cast<std::int64_t>(out[i * 4 + 3])});
  }
  return list;
}

bool moveWindow(platform::AxState& ax, pid_t pid, std::int64_t x, std::int64_t y) {
  // The 0 selects the position; `resizeWindow` passes 1 for the size. The error is read straight
  // after the refusal, while it still belongs to this call.
  if (platform::tvx_ax_set(ax, pid, 0, static_cast<double>(x), static_cast<double>(y)) == 1) return true;
  logf("accessibility: could not move the window, error {}", platform::tvx_ax_error(ax));
  return false;
}

bool resizeWindow(platform::AxState& ax, pid_t pid, std::int64_t w, std::int64_t h) {
  if (platform::tvx_ax_set(ax, pid, 1, static_cast<double>(w), static_cast<double>(h)) == 1) return true;
  logf("accessibility: could not resize the window, error {}", platform::tvx_ax_error(ax));
  return false;
}

// Passed on unconverted, because the hang watcher distinguishes 1 and 0 from other answers.
int appResponds(pid_t pid) { return platform::tvx_app_responds(pid); }

bool captureWindow(pid_t pid, const std::string& path) { return platform::tvx_capture_window(pid, path.c_str()) == 1; }

void testQuietWindow(unsigned long nativeHandle) { platform::tvx_test_quiet_window(nativeHandle); }

// The whole window must fit on a single display; one that spans two fails, and so does any window
// when the list is empty. On a 1440 wide display at 0, a window at -2 may be 1444 wide, since its
// right edge of 1442 is just within the margin.
bool fitsOnDisplays(const Placement& p, const std::vector<Placement>& list) {
  for (const Placement& d : list) {
    if (p.X >= d.X - 2 && p.Y >= d.Y - 2 && d.X + d.W + 2 >= p.X + p.W && d.Y + d.H + 2 >= p.Y + p.H) return true;
  }
  return false;
}

namespace {

class NativeWindows final : public WindowSystem {
 public:
  explicit NativeWindows(platform::AxState& ax) : ax_(ax) {}
  std::optional<Placement> bounds(pid_t pid) override {
    auto b = windowBounds(pid);
    // Turned into an empty optional so that the zero placement of a failed lookup is not taken for
    // a real one.
    if (!b.found) return std::nullopt;
    return b.bounds;
  }
  // The namespace is required: a plain `displays()` would call this method again without end.
  std::vector<Placement> displays() override { return app::displays(); }
  bool move(pid_t pid, std::int64_t x, std::int64_t y) override { return moveWindow(ax_, pid, x, y); }
  bool resize(pid_t pid, std::int64_t w, std::int64_t h) override { return resizeWindow(ax_, pid, w, h); }
  bool activate(pid_t pid) override { return platform::tvx_activate(pid) == 1; }
  bool acceptInfo(pid_t pid) override { return platform::tvx_ax_accept_info(pid) == 1; }
  int responds(pid_t pid) override { return appResponds(pid); }
  bool trusted(bool prompt) override { return platform::tvx_ax_trusted(prompt ? 1 : 0) == 1; }

 private:
  platform::AxState& ax_;
};

}  // namespace

std::unique_ptr<WindowSystem> nativeWindowSystem(platform::AxState& ax) { return std::make_unique<NativeWindows>(ax); }

}  // namespace tvx::app
