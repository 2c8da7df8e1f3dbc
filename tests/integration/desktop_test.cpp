// The Windows desktop from the PC page: the real adapter and xfreerdp through the app's
// forwarder to the demo office's real RDP server (freerdp-shadow-cli with NLA).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/process.h"
#include "integration/support_flow.h"
#include "integration/support_keyring.h"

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

// Client processes of this test's app: the adapter or xfreerdp, told apart by the app's HOME.
std::vector<pid_t> clients(const std::string& home) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readAll(e.path() / "cmdline");
    if (cmd.find("sdl-freerdp-x86_64") == std::string::npos) continue;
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
  void openPage(Json extra = Json::object()) {
    auto k = itest::PrivateKeyring::start();
    ASSERT_TRUE(k.ok()) << k.error().text();
    keyring_ = std::move(*k);
    Json pc = {{"windows", {{"user", "anna"}, {"password", kPassword}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) pc[it.key()] = it.value();
    startOffice(itest::officeWith(Json::array({itest::onlinePC("studio-pc", "127.0.0.2", pc)})));
    startApp({}, {"DBUS_SESSION_BUS_ADDRESS=" + keyring_->busAddress()});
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
  void TearDown() override {
    if (app_) {
      for (pid_t p : clients(app_->home())) ::kill(p, SIGKILL);
    }
    OfficeFlow::TearDown();
    keyring_.reset();
  }
  std::unique_ptr<itest::PrivateKeyring> keyring_;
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

}  // namespace
}  // namespace tvx
