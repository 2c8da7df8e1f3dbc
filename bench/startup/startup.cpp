// Start-up of the app beside WebKitGTK's own MiniBrowser showing the same status page.
//
//   ninja -C build bench_startup tavrixlink && build/bench/startup/bench_startup [--rounds 7]
//   options: --app PATH  --minibrowser PATH  --rounds N  --settle MS
//            --shots DIR (the screen at the moment each program counted as painted, as PPM)
//   needs Xvfb (package xvfb) and MiniBrowser (package libwebkit2gtk-4.1-0)
//
// Both programs run in turn on one private Xvfb display (1024 x 768, no window manager), with the
// same environment: a fresh XDG_DATA_HOME and XDG_CONFIG_HOME each run, an XDG_CACHE_HOME of each
// program's own that the warm-up run fills, DBUS_SESSION_BUS_ADDRESS=disabled:,
// WEBKIT_DISABLE_COMPOSITING_MODE=1 and LANGUAGE=en. MiniBrowser opens the status page's HTML,
// saved to a file by the app's own page code; the app draws it itself. The app's window is
// 464 x 600, MiniBrowser's is as large as the screen and has a tool bar (it has no size option).
//
// Painted: the clock starts just before the program is spawned and stops at the first screen
// grab of the display's root window (XGetImage, every 5 ms) that shows the page with its logo:
// at least 100000 pixels of the page's background and 300 of the logo's title colour. Neither
// program is told it is watched; both are judged by the same pixels on the same screen.
//
// Peak memory: the sum of VmHWM (each process's peak resident set) over the program and every
// process it starts (WebKitWebProcess, WebKitNetworkProcess and any helper), sampled from /proc
// every 20 ms from the start until `settle` ms after the paint, when the program is ended.
//
// Output: each round, then the medians and the ratios app/MiniBrowser. The first run of each
// program is a warm-up that is not counted, so both start with the same files in the page cache.
// Before Xlib, whose Status macro would otherwise rename the app's own type.
#include "support/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/status_page.h"
#include "texts/texts.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned long kBackground = 0x0B0F0C;
constexpr unsigned long kTitle = 0xC8F0BE;
constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;

pid_t xvfbPid = 0;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
  if (xvfbPid > 0) ::kill(xvfbPid, SIGTERM);
  std::exit(1);
}

struct Options {
  std::string app = TVX_APP_PATH;
  std::string minibrowser = TVX_MINIBROWSER_PATH;
  int rounds = 7;
  std::chrono::milliseconds settle{1000};
  std::chrono::milliseconds timeout{30000};
  std::string shots;
};

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) die("missing value after " + a);
    std::string v = argv[++i];
    if (a == "--app") {
      o.app = v;
    } else if (a == "--minibrowser") {
      o.minibrowser = v;
    } else if (a == "--rounds") {
      o.rounds = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--shots") {
      o.shots = v;
    } else if (a == "--settle") {
      o.settle = std::chrono::milliseconds(std::max(0, std::atoi(v.c_str())));
    } else {
      die("unknown option " + a);
    }
  }
  for (const std::string& p : {o.app, o.minibrowser}) {
    if (::access(p.c_str(), X_OK) != 0) die(p + " is not an executable program");
  }
  return o;
}

// Spawns a program in a process group of its own with its output in `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            int keepFd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (keepFd >= 0) posix_spawn_file_actions_adddup2(&fa, keepFd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) die("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv;
  }
  for (const auto& kv : extra) env[kv.substr(0, kv.find('='))] = kv;
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(v);
  return out;
}

// The parent of every process, from /proc.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The command name may hold blanks and parentheses; the fields after the last ')' do not.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) out[std::stoi(name)] = ppid;
  }
  return out;
}

std::vector<pid_t> descendants(pid_t root) {
  auto pp = parents();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : pp) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

std::optional<long> peakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return std::nullopt;
}

class ScreenWatch {
 public:
  explicit ScreenWatch(const std::string& display) {
    for (auto until = Clock::now() + 10s; Clock::now() < until && !dpy_; std::this_thread::sleep_for(20ms)) {
      dpy_ = XOpenDisplay(display.c_str());
    }
    if (!dpy_) die("cannot open the Xvfb display " + display);
    root_ = DefaultRootWindow(dpy_);
  }
  ~ScreenWatch() { XCloseDisplay(dpy_); }

  struct Count {
    long background = 0;
    long title = 0;
  };
  Count count() {
    XImage* img = XGetImage(dpy_, root_, 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
    if (!img) die("cannot grab the screen");
    if (img->bits_per_pixel != 32 || img->red_mask != 0xFF0000) die("the screen is not 24-bit RGB");
    Count c;
    for (int y = 0; y < img->height; ++y) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line);
      for (int x = 0; x < img->width; ++x) {
        std::uint32_t p = row[x] & 0xFFFFFF;
        if (p == kBackground) ++c.background;
        // Scaling blends the logo's edges; its solid parts stay within a few levels.
        if (near(p, kTitle)) ++c.title;
      }
    }
    XDestroyImage(img);
    return c;
  }
  bool painted() {
    Count c = count();
    return c.background >= 100000 && c.title >= 300;
  }

  void save(const std::string& path) {
    XImage* img = XGetImage(dpy_, root_, 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
    if (!img) return;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << img->width << " " << img->height << "\n255\n";
    for (int y = 0; y < img->height; ++y) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line);
      for (int x = 0; x < img->width; ++x) {
        const char rgb[3] = {static_cast<char>(row[x] >> 16), static_cast<char>(row[x] >> 8),
                             static_cast<char>(row[x])};
        out.write(rgb, 3);
      }
    }
    XDestroyImage(img);
  }

 private:
  static bool near(std::uint32_t p, unsigned long want) {
    for (int shift : {0, 8, 16}) {
      int a = static_cast<int>((p >> shift) & 0xFF);
      int b = static_cast<int>((want >> shift) & 0xFF);
      if (std::abs(a - b) > 3) return false;
    }
    return true;
  }
  Display* dpy_ = nullptr;
  Window root_{};
};

struct Sample {
  double paintMs = 0;
  double peakMb = 0;
  int processes = 0;
  std::string names;  // of the processes counted, with their peaks
};

std::string commandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Whether `pid` is still one of the processes we started: a number seen earlier may since have
// been given to a process of someone else.
bool stillOurs(pid_t pid, const std::vector<pid_t>& seen) {
  auto pp = parents();
  auto it = pp.find(pid);
  if (it == pp.end()) return false;
  return it->second == ::getpid() || std::find(seen.begin(), seen.end(), it->second) != seen.end();
}

void signalTree(pid_t root, const std::vector<pid_t>& seen, int sig) {
  ::kill(-root, sig);
  for (pid_t p : seen) {
    if (p != root && stillOurs(p, seen)) ::kill(p, sig);
  }
}

void endTree(pid_t root, const std::vector<pid_t>& seen) {
  signalTree(root, seen, SIGTERM);
  auto until = Clock::now() + 5s;
  int status = 0;
  while (::waitpid(root, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      signalTree(root, seen, SIGKILL);
      ::waitpid(root, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The web engine's processes end on their own once their parent is gone; as our orphans
  // (we are a subreaper) they are reaped here.
  for (auto stop = Clock::now() + 5s; Clock::now() < stop;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    bool alive = false;
    for (pid_t p : seen) alive = alive || (p != root && stillOurs(p, seen));
    if (!alive) return;
    std::this_thread::sleep_for(10ms);
  }
  for (pid_t p : seen) {
    if (p != root && stillOurs(p, seen)) ::kill(p, SIGKILL);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

Sample runOnce(const std::vector<std::string>& argv, const std::string& display, const fs::path& work,
               const std::string& tag, ScreenWatch& screen, const Options& o) {
  // The window of the run before must be gone, or its pixels would count for this one.
  for (auto until = Clock::now() + 10s; screen.count().title > 0;) {
    if (Clock::now() > until) die("the screen still shows a page before " + tag + " starts");
    std::this_thread::sleep_for(20ms);
  }
  fs::path home = work / (tag + "-home");
  fs::remove_all(home);
  fs::create_directories(home);
  // Caches stay from run to run of the same program (the warm-up fills them), as on a user's
  // machine; without that MiniBrowser would scan every GStreamer plug-in at every start.
  const std::string program = fs::path(argv[0]).filename();
  auto env = environmentWith(
      {"DISPLAY=" + display, "XDG_DATA_HOME=" + (home / "data").string(),
       "XDG_CACHE_HOME=" + (work / (program + "-cache")).string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
       "DBUS_SESSION_BUS_ADDRESS=disabled:", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LANGUAGE=en", "LANG=C.UTF-8"});
  const auto start = Clock::now();
  pid_t pid = spawn(argv, env, (work / (tag + ".log")).string());

  std::map<pid_t, long> peaks;
  std::map<pid_t, std::string> names;
  std::vector<pid_t> seen;
  auto sampleMemory = [&] {
    for (pid_t p : descendants(pid)) {
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) {
        seen.push_back(p);
        names[p] = commandName(p);
      }
      if (auto kb = peakKb(p)) peaks[p] = std::max(peaks[p], *kb);
    }
  };

  std::optional<Clock::time_point> paintedAt;
  auto nextMemory = start;
  for (;;) {
    auto now = Clock::now();
    if (now >= nextMemory) {
      sampleMemory();
      nextMemory = now + 20ms;
    }
    if (!paintedAt && screen.painted()) {
      paintedAt = Clock::now();
      if (!o.shots.empty()) screen.save(o.shots + "/" + tag + ".ppm");
    }
    if (paintedAt && Clock::now() - *paintedAt >= o.settle) break;
    if (Clock::now() - start > o.timeout) {
      endTree(pid, seen);
      die(tag + " showed no page within " + std::to_string(o.timeout.count()) + " ms; see " +
          (work / (tag + ".log")).string());
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      die(tag + " ended before its page was measured; see " + (work / (tag + ".log")).string());
    }
    std::this_thread::sleep_for(5ms);
  }
  sampleMemory();
  endTree(pid, seen);

  Sample s;
  s.paintMs = std::chrono::duration<double, std::milli>(*paintedAt - start).count();
  for (const auto& [p, kb] : peaks) {
    s.peakMb += static_cast<double>(kb) / 1024.0;
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.1f MB", s.names.empty() ? "" : ", ", names[p].c_str(),
                  static_cast<double>(kb) / 1024.0);
    s.names += part;
  }
  s.processes = static_cast<int>(peaks.size());
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseArgs(argc, argv);
  if (!o.shots.empty()) fs::create_directories(o.shots);
  // Children of the programs that outlive them come to us, so none is left as a zombie.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  tvx::testing::TempDir workDir("tvx-bench-startup");
  const fs::path work = workDir.path;

  const tvx::texts::Texts english = tvx::texts::allOf("en");
  const fs::path html = work / "status.html";
  std::ofstream(html) << tvx::app::statusPage(english.at("connecting"), english);

  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  xvfbPid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                   std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24", "-br", "-nolisten", "tcp"},
                  environmentWith({}), (work / "xvfb.log").string(), fds[1]);
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) die("Xvfb did not start; see " + (work / "xvfb.log").string());
  const std::string display = ":" + number;
  {
    ScreenWatch screen(display);
    const std::vector<std::string> app{o.app};
    const std::vector<std::string> mini{o.minibrowser, "file://" + html.string()};

    std::printf("start-up to the painted status page, and peak memory of all processes, on Xvfb %s\n", display.c_str());
    std::printf("app:         %s\nMiniBrowser: %s\n\n", o.app.c_str(), o.minibrowser.c_str());
    (void)runOnce(app, display, work, "warmup-app", screen, o);
    (void)runOnce(mini, display, work, "warmup-minibrowser", screen, o);

    std::vector<double> appMs, miniMs, appMb, miniMb;
    std::string appNames, miniNames;
    std::printf("%5s  %12s  %12s  %7s  %12s  %12s  %7s\n", "round", "app ms", "Mini ms", "ratio", "app MB", "Mini MB",
                "ratio");
    for (int r = 1; r <= o.rounds; ++r) {
      Sample a, m;
      // The order changes each round so that neither program always runs on a warmer machine.
      if (r % 2) {
        a = runOnce(app, display, work, "app", screen, o);
        m = runOnce(mini, display, work, "minibrowser", screen, o);
      } else {
        m = runOnce(mini, display, work, "minibrowser", screen, o);
        a = runOnce(app, display, work, "app", screen, o);
      }
      if (r == 1) {
        appNames = a.names;
        miniNames = m.names;
      }
      appMs.push_back(a.paintMs);
      miniMs.push_back(m.paintMs);
      appMb.push_back(a.peakMb);
      miniMb.push_back(m.peakMb);
      std::printf("%5d  %12.0f  %12.0f  %7.2f  %9.1f (%d)  %9.1f (%d)  %7.2f\n", r, a.paintMs, m.paintMs,
                  a.paintMs / m.paintMs, a.peakMb, a.processes, m.peakMb, m.processes, a.peakMb / m.peakMb);
      std::fflush(stdout);
    }
    const double tApp = median(appMs), tMini = median(miniMs), mApp = median(appMb), mMini = median(miniMb);
    std::printf("\nprocesses counted in round 1 (their number is in brackets above):\n");
    std::printf("  app:         %s\n  MiniBrowser: %s\n", appNames.c_str(), miniNames.c_str());
    std::printf("\nmedian of %d rounds\n", o.rounds);
    std::printf("start-up to painted page: app %.0f ms, MiniBrowser %.0f ms, app/MiniBrowser = %.2f\n", tApp, tMini,
                tApp / tMini);
    std::printf("peak memory (sum of VmHWM): app %.1f MB, MiniBrowser %.1f MB, app/MiniBrowser = %.2f\n", mApp, mMini,
                mApp / mMini);
  }
  ::kill(xvfbPid, SIGTERM);
  ::waitpid(xvfbPid, nullptr, 0);
  return 0;
}
