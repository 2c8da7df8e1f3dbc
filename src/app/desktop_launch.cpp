#include "app/desktop_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app/connect.h"
#include "app/context.h"
#include "app/crash_reports.h"
#include "app/current_pc.h"
#include "app/desktop_drives.h"
#include "app/desktop_notice.h"
#include "app/desktop_placement.h"
#include "app/desktop_program.h"
#include "app/desktop_refused.h"
#include "app/desktop_size.h"
#include "app/keyboard_layout.h"
#include "app/knock.h"
#include "app/native_desktop_windows.h"
#include "app/pc_page.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "linkcrash/report_text.h"
#include "linkcrash/reports.h"
#include "linkui/desktop_failure.h"
#include "linkui/line_args.h"
#include "linkui/session_scale.h"
#include "linkui/size_history.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "texts/texts.h"

namespace tvx::app {

using namespace std::chrono_literals;

struct DesktopLauncher::State {
  State(LaunchParts p, Tasks& t) : parts(std::move(p)), tasks(t) {}
  LaunchParts parts;
  // Outlives every task it runs, so a session may start its reports there.
  Tasks& tasks;
  std::atomic<bool> held{false};
  std::atomic<pid_t> pid{0};
  mutable std::mutex mu;
  mutable std::condition_variable idle;
  std::vector<std::string> extra;
  std::string directHost;
};

namespace {

// Clearing alone would leave the characters in the buffer, and a plain memset before it could be
// optimised away.
void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

std::string localDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Rounds to the nearest whole second, a tie going to the even one: 1.5 s and 2.5 s both become 2
// s.
std::string seconds(Duration d) { return durationText(std::chrono::round<std::chrono::seconds>(d)); }

// Opens (creating or emptying) the client's log, readable by the user alone; empty when it cannot.
std::string prepareLog() {
  const std::string dir = supportDir();
  (void)files::makeDirs(dir, 0700);
  std::string path = dir + (testMode() ? "/desktop-test.log" : "/desktop.log");
  if (!testMode()) std::rename(path.c_str(), (dir + "/desktop.prev.log").c_str());
  auto fd = files::openFresh(path, 0600);
  if (!fd) return "";
  ::close(*fd);
  return path;
}

// A stored file that is not JSON is the user's to mend or replace; the end of a session does
// not overwrite it with defaults.
bool settingsFileSound() {
  // A missing file counts as sound, since there is nothing to overwrite; one that exists but
  // cannot be read does not.
  auto text = files::read(desktopSettingsFile());
  if (!text) return !files::exists(desktopSettingsFile());
  auto doc = json::parse(*text);
  return doc && doc->is_object();
}

// The arguments travel one per line: a line break in a value would add arguments of its own.
bool oneLine(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; });
}

// Saving and sending a report may take the service's time; the session goes on meanwhile.
void fileReport(DesktopLauncher::State& s, const std::string& kind, std::string text) {
  if (!s.parts.crashReport) return;
  bool started = s.tasks.start([report = s.parts.crashReport, kind, text = std::move(text)](std::stop_token quit) {
    report(kind, text, quit);
  });
  if (!started) logf("desktop: the {} report is not written: the app is quitting", kind);
}

// One session, from finding the client to its end; true when it is to be opened again.
bool session(DesktopLauncher::State& s, std::stop_token quit, std::string user, std::string password) {
  LaunchParts& P = s.parts;
  const std::string pc = currentPC();
  const std::string PC = toUpper(pc);
  if (!oneLine(user) || !oneLine(password) || !oneLine(pc)) {
    logf("desktop: the user name, password or PC name of {} holds a line break: not opened", quoted(pc));
    return false;
  }

  auto prog = P.program();
  if (!prog) {
    logf("desktop: {}", prog.error().text());
    return false;
  }
  std::string program = *prog;
  if (P.bundle) {
    BundleAnswer own = P.bundle(program, pc);
    if (own.error) logf("desktop: app for {} not made, using the one inside TavrixLink: {}", PC, own.error->text());
    program = own.program;
  }
  DesktopSettings settings = loadDesktopSettings();

  std::string direct;
  {
    std::lock_guard lock(s.mu);
    direct = s.directHost;
  }
  std::string address;
  if (!direct.empty()) {
    address = direct + ":3389";
  } else {
    address = "127.0.0.1:" + std::to_string(localDesktopPort());
    if (P.knock) P.knock(pc, quit);
  }
  if (quit.stop_requested()) {
    logf("desktop: the app is quitting: the desktop of {} is not opened", PC);
    return false;
  }

  const linknet::Line line = P.line(pc);
  logf("path to {}: {}", pc, line.String());
  P.notice(line.Slow() ? slowLineText(pc, line) : fillText(app()->languages.text("opening_desktop"), {PC}));
  const Duration scaleLimit = line.Patience(1500ms);

  std::vector<std::string> args{"/v:" + address,
                                "/t:TavrixLink - " + PC,
                                "/cert:ignore",
                                "/u:" + user,
                                "/p:" + password,
                                "/bpp:32",
                                "+fonts",
                                "/floatbar:sticky:off,default:visible,show:fullscreen",
                                "+auto-reconnect",
                                "/clipboard",
                                "/sound",
                                "/microphone",
                                "/printer",
                                "/smartcard",
                                line.DesktopTimeoutArg()};
  args = linkui::LineArgs(std::move(args), settings.slow_line, line.Slow());

  const bool windowed = !settings.fullscreen;
  const bool ax = P.windows->trusted() || (windowed && P.windows->requestAccessibility());

  const platform::ScreenRect screen = P.windows->mainScreen();
  PlacementChoice where = choosePlacement(settings.window, screen, P.windows->displays());
  if (where.moved) log::line(*where.moved);
  SizeChoice size = sizeArgs(where.placement, settings.sizePercent(), settings.sharp, settings.fullscreen,
                             P.windows->screenScale(), screen, [&] { return P.sessionScale(scaleLimit); }, pc);
  args.insert(args.end(), size.args.begin(), size.args.end());
  if (windowed) args.push_back("+dynamic-resolution");
  if (P.keyboardArg) {
    if (std::string kb = P.keyboardArg(); !kb.empty()) args.push_back(kb);
  }
  if (!windowed) {
    args.push_back("+f");
    if (settings.all_monitors) args.push_back("+span");
  }
  for (auto& d : driveArgs(settings.folders, P.home())) args.push_back(std::move(d));
  {
    std::lock_guard lock(s.mu);
    args.insert(args.end(), s.extra.begin(), s.extra.end());
  }
  logf("desktop args: {}", loggedArgs(args));

  process::Launch launch;
  launch.argv = {program, "/args-from:stdin"};
  std::string input;
  for (auto& a : args) {
    input += a;
    input += '\n';
    wipe(a);
  }
  launch.input = std::move(input);
  launch.env.push_back("WLOG_FILTER=com.freerdp.client.sdl.cliprdr:DEBUG,com.freerdp.channels.cliprdr.client:DEBUG");
  const std::string folder = std::filesystem::path(program).parent_path().string();
  const std::string modules = folder + "/../Frameworks/x86_64/ossl-modules";
  if (files::exists(modules + "/legacy.dylib")) launch.env.push_back("OPENSSL_MODULES=" + modules);
  if (windowed) {
    launch.env.push_back(fmt::format("TAVRIX_DISP_ZOOM={:.4f}", size.zoom));
    launch.env.push_back("TAVRIX_NO_PROBE=1");
  }
  if (testMode()) launch.env.push_back("SDL_MAC_BACKGROUND_APP=1");

  const std::string logPath = prepareLog();
  if (logPath.empty()) {
    launch.out = process::Output::Null;
    launch.err = process::Output::Null;
  } else {
    launch.out = process::Output::AppendFile;
    launch.outFile = logPath;
    launch.errToOut = true;
  }

  auto started = process::start(launch);
  wipe(*launch.input);
  if (!started) {
    logf("desktop: {}", started.error().text());
    return false;
  }
  std::unique_ptr<process::Child> child = std::move(*started);
  const pid_t pid = child->pid();
  s.pid = pid;
  P.windows->guardDesktop(pid);
  const auto start = P.clock();

  std::stop_source ended;
  Event endedSeen;
  Event stuck;
  // Set by the client's end or the app's quit, whichever comes first.
  Event endedOrQuit;
  std::atomic<bool> closedForQuit{false};
  Queue<bool> hung(1);
  std::atomic<int> exitCode{0};
  bool relaunch = false;
  FollowResult followed;
  {
    std::stop_callback onQuit(quit, [&] { endedOrQuit.set(); });
    std::jthread waiter([&] {
      process::ExitStatus st = child->wait();
      exitCode = st.exited ? st.code : (st.signal != 0 ? -1 : 0);
      ended.request_stop();
      endedSeen.set();
      endedOrQuit.set();
    });
    std::vector<std::jthread> tasks;
    // A quit ends the client as its guard would once the app is gone: asked first, killed 3 s later.
    tasks.emplace_back([&] {
      endedOrQuit.wait();
      if (endedSeen.isSet()) return;
      logf("desktop: the app is quitting: closing the desktop of {}", PC);
      closedForQuit = true;
      child->signal(SIGTERM);
      if (!endedSeen.wait(3s)) child->signal(SIGKILL);
    });
    if (ax) tasks.emplace_back([&] { P.windows->watchDialogs(pid, ended.get_token()); });
    tasks.emplace_back([&] { P.windows->whenWindowAppears(pid, line.Patience(60s), ended.get_token()); });
    if (ax) {
      tasks.emplace_back([&] {
        P.windows->watchDesktopHung(pid, logPath, ended.get_token(), hung,
                                    [&s](const std::string& text) { fileReport(s, "hang", text); });
      });
      tasks.emplace_back([&] {
        if (!hung.take(ended.get_token())) return;
        logf("desktop: the window of {} is stuck: closing it and opening the desktop again", PC);
        stuck.set();
        child->signal(SIGKILL);
      });
    }
    if (windowed) {
      if (ax) {
        tasks.emplace_back([&] { P.windows->place(pid, size.open, line.Patience(15s), ended.get_token()); });
      } else {
        log::line("desktop window: no accessibility, the window is not repositioned (remember only)");
      }
      followed = P.windows->follow(pid, ended.get_token());
      endedSeen.wait();
      if (stuck.isSet()) relaunch = true;
      bool reached = relaunch || linkui::Reached(exitCode, P.clock() - start, linkcrash::Tail(logPath, 120));
      if (reached && !settingsFileSound()) {
        logf("desktop: {} cannot be read: the window of this session is not remembered", desktopSettingsFile());
      } else if (reached) {
        DesktopSettings now = loadDesktopSettings();
        std::vector<SizeUse> history = now.size_history.value_or(std::vector<SizeUse>{});
        const std::string today = P.today();
        for (const auto& [wh, polls] : followed.polls) {
          history = linkui::RecordSizeUse(std::move(history), wh.first, wh.second, polls, today);
        }
        now.size_history = std::move(history);
        if (followed.last.W > 200 && followed.last.H > 150) {
          now.window = followed.last;
          logf("desktop window remembered: {}x{} at {},{}", followed.last.W, followed.last.H, followed.last.X,
               followed.last.Y);
        }
        (void)saveDesktopSettings(now);
      }
    }
    endedSeen.wait();
  }
  if (stuck.isSet()) relaunch = true;
  s.pid = 0;
  P.notice("");
  const Duration elapsed = P.clock() - start;
  const int code = exitCode;
  logf("desktop closed: exit code {} after {}", code, seconds(elapsed));
  // The app ended this client: its signal is no crash, and no refusal of the sign-in.
  if (closedForQuit) return false;

  const std::string tail = linkcrash::Tail(logPath, 120);
  if (code == -1 && !testMode() && !stuck.isSet()) {
    fileReport(s, "desktop", fmt::format("sdl-freerdp on {} exited with code {} after {}\n\n{}", PC, code,
                                         seconds(elapsed), tail));
  }
  if (!relaunch && !linkui::Reached(code, elapsed, tail)) {
    P.refused(code, user, linkui::ConnectFailed(code, elapsed, tail), line);
  }
  return relaunch;
}

void release(DesktopLauncher::State& s) {
  {
    std::lock_guard lock(s.mu);
    s.held = false;
  }
  s.idle.notify_all();
}

// The sessions of one start, the relaunches of a stuck client included, on one task.
void run(DesktopLauncher::State& s, std::stop_token quit, std::string user, std::string password) {
  while (session(s, quit, user, password) && !quit.stop_requested()) {
  }
  wipe(password);
  release(s);
}

void begin(const std::shared_ptr<DesktopLauncher::State>& s, const std::string& user, const std::string& password) {
  bool idle = false;
  if (!s->held.compare_exchange_strong(idle, true)) return;
  // The task holds the state it needs, so the launcher may go first.
  bool started = s->tasks.start([s, user, password](std::stop_token quit) mutable {
    run(*s, quit, std::move(user), std::move(password));
  });
  if (!started) {
    logf("desktop: not opened: the app is quitting or no task could be started");
    release(*s);
  }
}

}  // namespace

LaunchParts defaultLaunchParts() {
  LaunchParts p;
  p.program = [] { return desktopProgram(); };
  p.knock = [](const std::string& pc, std::stop_token quit) { askTheKeyboard(pc, defaultKnockParts(quit)); };
  p.keyboardArg = [] { return keyboardArg(); };
  p.bundle = [](const std::string& client, const std::string& pc) { return desktopBundle(client, pc); };
  p.line = [](const std::string& pc) { return lineTo(pc); };
  p.sessionScale = [](Duration limit) { return linkui::SessionScale(limit); };
  p.notice = [](const std::string& text) { desktopNotice(text); };
  p.refused = [](int code, const std::string& user, bool failed, const linknet::Line& line) {
    desktopRefused(code, user, failed, line);
  };
  p.crashReport = [](const std::string& kind, const std::string& text, std::stop_token quit) {
    if (auto saved = linkcrash::Save(supportDir(), kind, text); !saved) logf("crash capture: {}", saved.error().text());
    linkcrash::ReportSite site = crashSite();
    site.service.stop = quit;
    linkcrash::reportCrashes(site);
  };
  p.windows = nativeDesktopWindows({.notice = [](const std::string& text) { desktopNotice(text); },
                                    .pc = [] { return currentPC(); },
                                    .testMode = [] { return testMode(); }});
  p.home = [] { return homeDir(); };
  p.today = [] { return localDate(); };
  return p;
}

DesktopLauncher::DesktopLauncher(LaunchParts parts)
    : own_(std::make_unique<Tasks>()), s_(std::make_shared<State>(std::move(parts), *own_)) {}

DesktopLauncher::DesktopLauncher(LaunchParts parts, Tasks& tasks)
    : s_(std::make_shared<State>(std::move(parts), tasks)) {}

DesktopLauncher::~DesktopLauncher() {
  if (own_) own_->join();
}

void DesktopLauncher::startDesktop(const std::string& user, const std::string& password) { begin(s_, user, password); }

pid_t DesktopLauncher::desktopProcess() const { return s_->pid.load(); }

// session reads the list under the same lock while it builds the arguments, so a change after that
// point waits for the next launch.
void DesktopLauncher::setExtraArgs(std::vector<std::string> args) {
  std::lock_guard lock(s_->mu);
  s_->extra = std::move(args);
}

void DesktopLauncher::setDirectHost(std::string host) {
  std::lock_guard lock(s_->mu);
  s_->directHost = std::move(host);
}

bool DesktopLauncher::busy() const { return s_->held.load(); }

bool DesktopLauncher::waitIdle(Duration limit) const {
  std::unique_lock lock(s_->mu);
  // Returns at once when nothing runs; false means a launch still held the lock when the limit ran
  // out.
  return s_->idle.wait_for(lock, limit, [&] { return !s_->held.load(); });
}

std::string loggedArgs(const std::vector<std::string>& args) {
  std::string out;
  // The password is found by its prefix, not its position: "/v:h", "/t:t", "/bpp:32", "/p:x" gives
  // "/bpp:32 /p:***". Fewer than three arguments give an empty text.
  for (std::size_t i = 2; i < args.size(); i++) {
    if (!out.empty()) out += ' ';
    out += args[i].rfind("/p:", 0) == 0 ? std::string("/p:***") : args[i];
  }
  return out;
}

}  // namespace tvx::app
