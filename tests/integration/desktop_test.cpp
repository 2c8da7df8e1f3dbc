// The Windows desktop from the PC page: the real adapter and xfreerdp through the app's
// forwarder to the demo office's real RDP server (freerdp-shadow-cli with NLA).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/per_pc_names.h"
#include "integration/support_display.h"
#include "integration/support_flow.h"
#include "integration/support_keyring.h"
#include "linkcrash/reports.h"
#include "platform/process.h"
#include "platform/windows.h"
#include "support/dock_talk.h"

using namespace std::chrono_literals;

namespace tvx {
namespace {

using json::Json;
namespace fs = std::filesystem;

// Spaces, quotes and letters beyond ASCII: it must reach Windows as one intact argument.
const std::string kPassword = "Desk pass 7 \"q\" '\xc3\xa4\xe2\x82\xac'";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parent of a process, from the fields after its command name in /proc/PID/stat.
pid_t parentOf(pid_t pid) {
  const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// Client processes of this test's app: the adapter or xfreerdp, told apart by the app's HOME.
std::vector<pid_t> clients(const std::string& home) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readAll(e.path() / "cmdline");
    // The app's own client, or its copy in the PC's own app.
    if (cmd.find("/Contents/MacOS/sdl-freerdp") == std::string::npos) continue;
    if (readAll(e.path() / "environ").find("HOME=" + home + '\0') == std::string::npos) continue;
    out.push_back(std::stoi(name));
  }
  return out;
}

bool windowTitled(const std::string& title) {
  process::Launch l;
  l.argv = {"xwininfo", "-root", "-tree"};
  l.out = process::Output::Capture;
  l.err = process::Output::Null;
  auto r = process::run(l, 10s);
  return r && r->out.find("\"" + title + "\"") != std::string::npos;
}

// Looks for the password in every process's command line and environment and in every file
// of the support folder, until stopped; what it finds is kept.
// Processes of this test's app itself, told apart by its HOME.
std::vector<pid_t> apps(const std::string& home) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readAll(e.path() / "cmdline");
    if (cmd.find("/Contents/MacOS/TavrixLink") == std::string::npos || cmd.find("TavrixLinkDesktop") != std::string::npos)
      continue;
    if (readAll(e.path() / "environ").find("HOME=" + home + '\0') == std::string::npos) continue;
    out.push_back(std::stoi(name));
  }
  return out;
}

std::string xdotool(std::vector<std::string> args) {
  process::Launch l;
  l.argv = {"xdotool"};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  l.out = process::Output::Capture;
  l.err = process::Output::Null;
  auto r = process::run(l, 10s);
  return r ? r->out : "";
}

class SecretWatch {
 public:
  SecretWatch(std::string secret, std::string folder)
      : secret_(std::move(secret)), folder_(std::move(folder)), thread_([this](std::stop_token stop) { run(stop); }) {}
  ~SecretWatch() { thread_.request_stop(); }
  std::vector<std::string> found() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    return found_;
  }
  int rounds() const { return rounds_; }

 private:
  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
        for (const char* part : {"cmdline", "environ"}) {
          if (readAll(e.path() / part).find(secret_) != std::string::npos) note("/proc/" + name + "/" + part);
        }
      }
      for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->is_regular_file(ec) && it->file_size(ec) < (64u << 20) &&
            readAll(it->path()).find(secret_) != std::string::npos) {
          note(it->path().string());
        }
      }
      rounds_++;
      std::this_thread::sleep_for(20ms);
    }
  }
  void note(const std::string& where) {
    if (std::find(found_.begin(), found_.end(), where) == found_.end()) found_.push_back(where);
  }
  std::string secret_;
  std::string folder_;
  std::vector<std::string> found_;
  std::atomic<int> rounds_{0};
  std::jthread thread_;
};

// A desktop port that accepts and never says a word.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class Desktop : public itest::OfficeFlow {
 protected:
  void openPage(Json extra = Json::object(), std::function<void(const std::string&)> prepare = {}) {
    auto k = itest::PrivateKeyring::start();
    ASSERT_TRUE(k.ok()) << k.error().text();
    keyring_ = std::move(*k);
    Json pc = {{"windows", {{"user", "anna"}, {"password", kPassword}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) pc[it.key()] = it.value();
    startOffice(itest::officeWith(Json::array({itest::onlinePC("studio-pc", "127.0.0.2", pc)})));
    startApp(std::move(prepare), {"DBUS_SESSION_BUS_ADDRESS=" + keyring_->busAddress()});
    signInThroughPage();
    waitForPcPage("studio-pc");
    // The page script's callbacks, recording what the app tells the page.
    run("window.tvxSeen = {notices: []};"
        "window.tvxDesktopNotice = (t, l) => window.tvxSeen.notices.push(t);"
        "window.tvxDesktopRejected = (u, t) => { window.tvxSeen.rejected = [u, t]; };"
        "window.tvxDesktopFailed = t => { window.tvxSeen.failed = t; };"
        "return true;");
  }
  Json settle(const std::string& expr) {
    auto r = app_->settle(expr);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : Json();
  }
  // Opens the desktop with the remembered password and waits for its window.
  void openDesktop() {
    settle("tavrixDesktopWith('anna', " + json::dump(Json(kPassword)) + ", true)");
    bool up = false;
    for (int i = 0; i < 300 && !up; i++) {
      up = windowTitled("TavrixLink - STUDIO-PC");
      if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up) << appLog() << readAll(app_->supportDir() + "/desktop.log");
  }
  std::string bundle() const { return app_->supportDir() + "/Desktops/TavrixLink STUDIO-PC.app"; }
  // The PC's own app started from the shell: its launcher, with the user's environment.
  Result<process::RunResult> runLauncher(std::vector<std::string> env = {}) {
    process::Launch l;
    l.argv = {bundle() + "/Contents/MacOS/launcher"};
    l.env = {"HOME=" + app_->home(), "XDG_DATA_HOME=" + app_->home() + "/.local/share",
             "DISPLAY=" + itest::sharedDisplay().valueOr(""), "DBUS_SESSION_BUS_ADDRESS=" + keyring_->busAddress()};
    l.env.insert(l.env.end(), env.begin(), env.end());
    l.out = process::Output::Capture;
    l.err = process::Output::Capture;
    return process::run(l, 30s);
  }
  void TearDown() override {
    if (app_) {
      for (pid_t p : clients(app_->home())) ::kill(p, SIGKILL);
      if (started_) {
        for (pid_t p : apps(app_->home())) ::kill(p, SIGKILL);
      }
    }
    OfficeFlow::TearDown();
    keyring_.reset();
  }
  std::unique_ptr<itest::PrivateKeyring> keyring_;
  bool started_ = false;  // an app was started outside the session, by the launcher
};

TEST_F(Desktop, SessionComesUpInItsOwnWindowAndThePasswordStaysHidden) {
  openPage();
  Json click = settle("tavrixDesktopClick()");
  EXPECT_EQ(click["value"], (Json{{"state", "ask"}, {"user", ""}}));

  SecretWatch watch(kPassword, app_->supportDir());
  Json with = settle("tavrixDesktopWith(' anna ', " + json::dump(Json(kPassword)) + ", true)");
  EXPECT_EQ(with, (Json{{"resolved", true}, {"value", nullptr}}));
  bool up = false;
  for (int i = 0; i < 300 && !up; i++) {
    up = windowTitled("TavrixLink - STUDIO-PC");
    if (!up) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(up) << appLog() << readAll(app_->supportDir() + "/desktop.log");
  // The session is live: the client reached the server's active state.
  std::string clientLog;
  for (int i = 0; i < 100; i++) {
    clientLog = readAll(app_->supportDir() + "/desktop.log");
    if (clientLog.find("CONNECTION_STATE_ACTIVE") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(clientLog.find("CONNECTION_STATE_ACTIVE"), std::string::npos) << clientLog;

  // It runs from the PC's own app, its window carries that app's class, and the shell lists it.
  EXPECT_NE(appLog().find("desktop: app for STUDIO-PC made (" + bundle() + ")"), std::string::npos) << appLog();
  for (pid_t p : clients(app_->home()))
    EXPECT_NE(readAll("/proc/" + std::to_string(p) + "/cmdline").find(bundle() + "/Contents/MacOS/sdl-freerdp"),
              std::string::npos);
  EXPECT_NE(xdotool({"search", "--class", "^tavrixlink-studio-pc$"}), "");
  const std::string entry = app_->home() + "/.local/share/applications/tavrixlink-studio-pc.desktop";
  auto valid = process::run({.argv = {"desktop-file-validate", entry}, .out = process::Output::Capture,
                             .err = process::Output::Capture});
  ASSERT_TRUE(valid);
  EXPECT_TRUE(valid->status.success() && valid->out.empty()) << valid->out << valid->err << readAll(entry);

  // Remembered: the next click goes straight to the desktop.
  EXPECT_EQ(settle("tavrixHasPassword()")["value"], true);
  // A second opening while one runs changes nothing.
  std::vector<pid_t> before = clients(app_->home());
  EXPECT_EQ(settle("tavrixDesktopClick()")["value"], (Json{{"state", "ok"}}));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(clients(app_->home()), before);

  std::string log = appLog();
  EXPECT_NE(log.find("desktop args: /cert:ignore /u:anna /p:*** /bpp:32 +fonts"), std::string::npos) << log;
  EXPECT_EQ(log.find("desktop args:", log.find("desktop args:") + 1), std::string::npos) << "one launch only";
  // The watchers found the client's own window, though it belongs to the process the adapter started.
  EXPECT_NE(log.find("desktop window appeared after"), std::string::npos) << log;
  auto seen = run("return window.tvxSeen.notices");
  // The knock that let the user in at once cleared the notice line first.
  ASSERT_TRUE(seen.is_array() && seen.size() >= 2) << seen;
  EXPECT_EQ(seen[0], "");
  EXPECT_EQ(seen[1], "Opening the desktop of STUDIO-PC...");

  for (pid_t p : before) ::kill(p, SIGTERM);
  waitFor("return window.tvxSeen.notices[window.tvxSeen.notices.length - 1] === ''", 20s);
  std::vector<std::string> leaks = watch.found();
  EXPECT_TRUE(leaks.empty()) << "the password was found in " << leaks[0];
  EXPECT_GT(watch.rounds(), 5);
  EXPECT_EQ(readAll(app_->supportDir() + "/desktop.json").find("Desk pass"), std::string::npos);
}

TEST_F(Desktop, WrongPasswordAsksAgainAndForgetsTheStoredOne) {
  openPage();
  settle("tavrixDesktopWith('anna', 'not the password', true)");
  waitFor("return !!window.tvxSeen.rejected", 60s);
  Json rejected = run("return window.tvxSeen.rejected");
  EXPECT_EQ(rejected, (Json{"anna", "Windows on STUDIO-PC did not accept this user name and password. Enter them again."}))
      << appLog();
  EXPECT_EQ(settle("tavrixHasPassword()")["value"], false);
  EXPECT_EQ(settle("tavrixDesktopClick()")["value"], (Json{{"state", "ask"}, {"user", "anna"}}));
  std::string log = appLog();
  EXPECT_NE(log.find("desktop: Windows on studio-pc refused the sign-in (exit code 132): asking again"), std::string::npos)
      << log;
}

TEST_F(Desktop, SilentDesktopPortGivesTheTimeOutBox) {
  SilentPort silent;
  openPage({{"ports", {{"3389", "127.0.0.1:" + std::to_string(silent.port())}}}});
  settle("tavrixDesktopWith('anna', 'whatever', false)");
  waitFor("return !!window.tvxSeen.failed", 90s);
  std::string failed = run("return window.tvxSeen.failed");
  EXPECT_EQ(failed.rfind("The desktop of STUDIO-PC did not answer in time", 0), 0u) << failed;
  std::string log = appLog();
  EXPECT_NE(log.find("desktop: the connection to studio-pc did not come up (exit code 147"), std::string::npos) << log;
  EXPECT_NE(readAll(app_->supportDir() + "/desktop.log").find("ERRCONNECT_CONNECT_TRANSPORT_FAILED"), std::string::npos);
}


TEST_F(Desktop, ThePCsOwnAppBringsTheOpenDesktopForward) {
  // The socket file of a run that crashed is in the way at the start.
  openPage(Json::object(),
           [](const std::string& support) { ASSERT_TRUE(testing::staleDockSocket(support + "/app.sock")); });
  openDesktop();
  const std::string sock = app_->supportDir() + "/app.sock";
  std::vector<pid_t> client = clients(app_->home());
  ASSERT_EQ(client.size(), 1u);
  const std::string open = "open " + std::to_string(client[0]) + "\n";
  EXPECT_EQ(testing::dockTalk(sock, "desktop STUDIO-PC\n"), open);

  // Every bad form of the request, and the app goes on serving.
  for (const std::string& bad : std::vector<std::string>{"desktop\n", "desktop studio-pc other\n", "Desktop studio-pc\n", "\n",
                                "desktop ../studio-pc\n", "desktop st\xc3\xbc" "dio\n"})
    EXPECT_EQ(testing::dockTalk(sock, bad), "bad request\n") << bad;
  EXPECT_EQ(testing::dockTalk(sock, std::string(100000, 'd') + "\n"), "bad request\n");
  std::string binary;
  for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>((i * 131) & 0xff));
  EXPECT_EQ(testing::dockTalk(sock, binary), "bad request\n");
  EXPECT_EQ(testing::dockTalk(sock, "desktop studio-pc\n"), open);

  // Another window is in front; two launchers started at once bring the desktop forward.
  std::vector<pid_t> own = apps(app_->home());
  ASSERT_FALSE(own.empty());
  for (pid_t p : own) platform::tvx_activate(p);
  std::vector<std::jthread> launchers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 2; ++i) {
    launchers.emplace_back([&] {
      auto r = runLauncher();
      if (r && r->status.success() && r->err.empty()) ++ok;
    });
  }
  launchers.clear();
  EXPECT_EQ(ok, 2);
  // Without a window manager the raised window is the one with the input focus.
  const std::string active = xdotool({"getwindowfocus", "getwindowpid"});
  ASSERT_FALSE(active.empty());
  EXPECT_EQ(parentOf(std::stoi(active)), client[0]) << "active " << active << ", the client " << client[0];
  EXPECT_EQ(clients(app_->home()), client) << "no second desktop";
  EXPECT_EQ(appLog().find("was asked while"), std::string::npos);

  auto pc = process::run({.argv = {bundle() + "/Contents/MacOS/launcher", "--pc"}, .out = process::Output::Capture});
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->out, "studio-pc\n");
}

// The desktop's window must not keep the app from quitting, and the app leaves no client behind
// for its guard to end later, nor a crash report of the client it ended.
TEST_F(Desktop, QuittingWithTheDesktopOpenEndsItsClientBeforeTheAppExits) {
  openPage();
  openDesktop();
  ASSERT_FALSE(clients(app_->home()).empty());
  ASSERT_TRUE(app_->deleteSession());
  bool exited = false;
  for (int i = 0; i < 600 && !exited; i++) {
    exited = apps(app_->home()).empty();
    if (!exited) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(exited) << appLog();
  EXPECT_TRUE(clients(app_->home()).empty()) << "a client outlived the app";
  const std::string log = appLog();
  EXPECT_NE(log.find("desktop: the app is quitting: closing the desktop of STUDIO-PC\n"), std::string::npos) << log;
  EXPECT_NE(log.find("desktop closed: exit code"), std::string::npos) << log;
  EXPECT_TRUE(linkcrash::Pending(app_->supportDir()).empty()) << "a crash report of the client it ended";
}

TEST_F(Desktop, ThePCsOwnAppStartsTheAppWhenItIsNotRunning) {
  openPage();
  openDesktop();
  for (pid_t p : clients(app_->home())) ::kill(p, SIGTERM);
  waitFor("return window.tvxSeen.notices[window.tvxSeen.notices.length - 1] === ''", 20s);
  ASSERT_TRUE(app_->deleteSession());
  for (int i = 0; i < 100 && !apps(app_->home()).empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(apps(app_->home()).empty());
  for (int i = 0; i < 100 && windowTitled("TavrixLink - STUDIO-PC"); ++i) std::this_thread::sleep_for(100ms);

  const std::string settings = app_->home() + "/../launcher-settings.json";
  ASSERT_TRUE(files::write(settings, json::dump(office_->settings())));
  started_ = true;
  auto r = runLauncher({"TAVRIX_SETTINGS=" + settings, "WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->err;
  EXPECT_EQ(r->err, "");

  // The app comes up with --desktop and the PC, connects and presses the page's desktop button.
  std::string log;
  for (int i = 0; i < 900 && log.find("dock: opening the desktop of STUDIO-PC") == std::string::npos; i++) {
    std::this_thread::sleep_for(100ms);
    log = readAll(app_->supportDir() + "/app.log");
  }
  EXPECT_NE(log.find("dock: opening the desktop of STUDIO-PC"), std::string::npos) << log;
  EXPECT_NE(log.find("computer: studio-pc"), std::string::npos) << log;
  // The press opens the desktop with the remembered password.
  bool up = false;
  for (int i = 0; i < 600 && !up; i++) {
    up = windowTitled("TavrixLink - STUDIO-PC");
    if (!up) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(up) << readAll(app_->supportDir() + "/app.log");
  std::vector<pid_t> own = apps(app_->home());
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NE(readAll("/proc/" + std::to_string(own[0]) + "/cmdline").find(std::string("--desktop\0studio-pc")),
            std::string::npos);
}

}  // namespace
}  // namespace tvx
