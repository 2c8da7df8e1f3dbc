/*
 * Serves as the window system where client windows cannot be watched: screen questions go to the
 * platform, the accessibility permission is reported as refused, and placing and most watchers
 * return at once. Two calls still last: the appearance wait, which clears the notice at its limit,
 * and follow, which holds until the end is requested and returns an empty result.
 */
#include "app/desktop_windows.h"

#include <condition_variable>
#include <mutex>

#include "platform/screen.h"

namespace tvx::app {
namespace {

// Sleeps until `limit` passes or `stop` is requested; true when stopped.
bool waitStopped(std::stop_token stop, Duration limit) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is never true, so a spurious wake-up does not end the wait; only the limit or
  // the stop token does.
  cv.wait_for(lock, stop, limit, [] { return false; });
  return stop.stop_requested();
}

class ScreenOnly : public DesktopWindows {
 public:
  explicit ScreenOnly(std::function<void(const std::string&)> notice) : notice_(std::move(notice)) {}
  platform::ScreenRect mainScreen() override { return platform::mainScreen(); }
  std::vector<platform::ScreenRect> displays() override { return {platform::mainScreen()}; }
  double screenScale() override { return platform::screenScale(); }
  bool trusted() override { return false; }
  bool requestAccessibility() override { return false; }
  void guardDesktop(pid_t) override {}
  void whenWindowAppears(pid_t, Duration limit, std::stop_token ended) override {
    // A stop leaves the notice alone; only a wait that ran its full time clears it.
    if (!waitStopped(ended, limit) && notice_) notice_("");
  }
  void place(pid_t, const Placement&, Duration, std::stop_token) override {}
  FollowResult follow(pid_t, std::stop_token ended) override {
    // A year stands in for no limit; the stop request is the expected end.
    waitStopped(ended, std::chrono::hours(24 * 365));
    return {};
  }
  void watchDialogs(pid_t, std::stop_token) override {}
  void watchDesktopHung(pid_t, const std::string&, std::stop_token, Queue<bool>&,
                        const std::function<void(const std::string&)>&) override {}

 private:
  std::function<void(const std::string&)> notice_;
};

}  // namespace

std::unique_ptr<DesktopWindows> screenOnlyWindows(std::function<void(const std::string&)> notice) {
  return std::make_unique<ScreenOnly>(std::move(notice));
}

}  // namespace tvx::app
