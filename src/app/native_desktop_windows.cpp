#include "app/native_desktop_windows.h"

#include <unistd.h>

#include "app/desktop_guard.h"
#include "app/window_access.h"
#include "app/window_watchers.h"
#include "platform/screen.h"
#include "platform/windows.h"

namespace tvx::app {
namespace {

platform::ScreenRect rectOf(const Placement& p) { return {p.X, p.Y, p.W, p.H}; }

class NativeDesktopWindows final : public DesktopWindows {
 public:
  // ws_ is built from ax_, which works because ax_ is declared earlier and so already exists; the
  // reverse order of destruction also keeps it alive longer than ws_.
  explicit NativeDesktopWindows(NativeDesktopHooks hooks) : hooks_(std::move(hooks)), ws_(nativeWindowSystem(ax_)) {}

  platform::ScreenRect mainScreen() override {
    double w = 0, h = 0;
    platform::tvx_screen_size(&w, &h);
    return {0, 0, static_cast<std::int64_t>(w), static_cast<std::int64_t>(h)};
  }
  std::vector<platform::ScreenRect> displays() override {
    std::vector<platform::ScreenRect> out;
    for (const Placement& d : app::displays()) out.push_back(rectOf(d));
    return out;
  }
  double screenScale() override { return platform::tvx_screen_scale(); }
  bool trusted() override { return ws_->trusted(false); }
  // X11 needs no permission, so there is nothing to explain to the user.
  bool requestAccessibility() override { return app::requestAccessibility(*ws_, latch_, nullptr); }
  void guardDesktop(pid_t pid) override { app::guardDesktop(pid, ::getpid()); }
  void whenWindowAppears(pid_t pid, Duration limit, std::stop_token ended) override {
    app::whenWindowAppears(*ws_, time_, pid, limit, ended, testMode(), [this](const std::string& text) {
      if (hooks_.notice) hooks_.notice(text);
    });
  }
  void place(pid_t pid, const Placement& wanted, Duration limit, std::stop_token ended) override {
    app::place(*ws_, time_, pid, wanted, limit, ended);
  }
  FollowResult follow(pid_t pid, std::stop_token ended) override {
    Followed f = app::follow(*ws_, time_, pid, ended);
    return {f.last, std::move(f.polls)};
  }
  void watchDialogs(pid_t pid, std::stop_token ended) override { app::watchDialogs(*ws_, time_, pid, ended); }
  void watchDesktopHung(pid_t pid, const std::string& logPath, std::stop_token ended, Queue<bool>& hung,
                        const std::function<void(const std::string&)>& report) override {
    HangWatch h;
    h.pc = hooks_.pc ? hooks_.pc() : std::string();
    h.logPath = logPath;
    h.testMode = testMode();
    h.report = report;
    app::watchDesktopHung(*ws_, time_, pid, h, ended, hung);
  }

 private:
  // Asked anew at each call; an unset hook counts as not in test mode.
  bool testMode() const { return hooks_.testMode && hooks_.testMode(); }
  NativeDesktopHooks hooks_;
  platform::AxState ax_;
  AccessibilityLatch latch_;
  std::unique_ptr<WindowSystem> ws_;
  WatchTime time_;
};

}  // namespace

std::unique_ptr<DesktopWindows> nativeDesktopWindows(NativeDesktopHooks hooks) {
  return std::make_unique<NativeDesktopWindows>(std::move(hooks));
}

}  // namespace tvx::app
