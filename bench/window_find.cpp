// Finding a process's window among 200 windows of other processes: the native bridge's
// tvx_window_bounds against `xdotool search --pid` on the same display, in one run. Both are
// asked the same number of times; xdotool's cost includes starting its process, which is what a
// caller of it pays each time.
//
//   bench_window_find [rounds, default 50]   (a display from DISPLAY, else an Xvfb of its own;
//                                             tvx-test-window from TVX_TEST_WINDOW or the build tree)
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "platform/process.h"
#include "platform/windows.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fills a display with 200 windows owned by ten helper processes, adds one more process with a
// single window, and times two ways of finding that window by its process id. The helpers are
// started one after another, each reporting through a ready file, so the whole set is up before
// any clock runs. The in-process lookup is checked once and then timed in a loop, followed by the
// same number of xdotool runs. Helpers are ended before the display server they draw on.
std::string testWindow(const char* argv0) {
  if (const char* e = std::getenv("TVX_TEST_WINDOW")) return e;
  return (fs::absolute(fs::path(argv0)).parent_path().parent_path() / "tests" / "tvx-test-window").string();
}

// Polls for up to 500 times 20 ms, about 10 seconds, and returns false if the file never appears.
bool waitFor(const std::string& file) {
  for (int i = 0; i < 500; ++i) {
    if (tvx::files::exists(file)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  std::vector<std::unique_ptr<tvx::process::Child>> children;
  std::unique_ptr<tvx::process::Child> server;
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
    const std::string name = ":" + std::to_string(400 + ::getpid() % 90);
    auto s = tvx::process::start({.argv = {"Xvfb", name, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                  .out = tvx::process::Output::Null,
                                  .err = tvx::process::Output::Null});
    if (!s) {
      std::fprintf(stderr, "cannot start Xvfb: %s\n", s.error().text().c_str());
      return 1;
    }
    server = std::move(*s);
    ::setenv("DISPLAY", name.c_str(), 1);
    std::this_thread::sleep_for(1s);
  }
  tvx::testing::TempDir work("tvx-bench-windows");
  const std::string dir = work.path, exe = testWindow(argv[0]);
  auto start = [&](std::vector<std::string> args) -> pid_t {
    const std::string ready = dir + "/ready-" + std::to_string(children.size());
    std::vector<std::string> argv2 = {exe, "--ready", ready};
    argv2.insert(argv2.end(), args.begin(), args.end());
    auto c = tvx::process::start({.argv = argv2, .out = tvx::process::Output::Null, .err = tvx::process::Output::Null});
    if (!c || !waitFor(ready)) {
      std::fprintf(stderr, "the test window did not start (%s)\n", exe.c_str());
      std::exit(1);
    }
    children.push_back(std::move(*c));
    return children.back()->pid();
  };
  // 10 other processes of 20 windows each, then the one we look for.
  for (int i = 0; i < 10; ++i) start({"--count", "20", "300x200+0+0"});
  const pid_t target = start({"640x480+10+10"});

  double x = 0, y = 0, w = 0, h = 0;
  if (tvx::platform::tvx_window_bounds(target, &x, &y, &w, &h) != 1 || w != 640) {
    std::fprintf(stderr, "the bridge did not find the window\n");
    return 1;
  }
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) (void)tvx::platform::tvx_window_bounds(target, &x, &y, &w, &h);
  const auto ours = Clock::now() - t0;

  int found = 0;
  t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto r = tvx::process::run({.argv = {"xdotool", "search", "--pid", std::to_string(target)},
                                .err = tvx::process::Output::Null});
    if (r && !r->out.empty()) ++found;
  }
  const auto theirs = Clock::now() - t0;

  const double oursMs = std::chrono::duration<double, std::milli>(ours).count() / rounds;
  const double theirsMs = std::chrono::duration<double, std::milli>(theirs).count() / rounds;
  fmt::print("window of one process among 200 windows of 10 others, {} rounds each\n", rounds);
  fmt::print("  tvx_window_bounds        {:8.3f} ms per call\n", oursMs);
  fmt::print("  xdotool search --pid     {:8.3f} ms per call ({} of {} found it)\n", theirsMs, found, rounds);
  fmt::print("  ratio xdotool / bridge   {:8.1f}\n", theirsMs / oursMs);

  for (auto& c : children) c->signal(SIGKILL);
  for (auto& c : children) c->wait();
  if (server) {
    server->signal(SIGTERM);
    server->wait();
  }
  return 0;
}
