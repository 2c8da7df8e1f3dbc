// The desktop self tests against the test office: a test PC and a reference PC with real RDP
// servers, the app's program run with the mode's flag on a display with a window manager.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "integration/support_flow.h"
#include "integration/support_office.h"
#include "integration/support_x_desk.h"
#include "linkauth/service.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tvx::itest {
namespace {

using json::Json;

const std::string kUser = "tester";
const std::string kPassword = "Test pc 9 \"q\"";

std::string appBinary() { return std::string(std::getenv("TVX_BUNDLE")) + "/Contents/MacOS/TavrixLink"; }

class DiagnosticOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = XDesk::start(true);
    ASSERT_TRUE(d) << d.error().text();
    desk_ = std::move(*d);
    const Json windows = {{"windows", {{"user", kUser}, {"password", kPassword}}}};
    auto o = OfficeSim::start(officeWith(Json::array({onlinePC("test-pc", "127.0.0.5", windows),
                                                      onlinePC("ref-pc", "127.0.0.6", windows)})));
    ASSERT_TRUE(o) << o.error().text();
    office_ = std::move(*o);
    (void)files::makeDirs(support(), 0700);
  }
  void TearDown() override {
    if (HasFailure() && office_) std::fprintf(stderr, "--- office ---\n%s\n", office_->logs().c_str());
    // Clients a failed mode left behind, told apart by this test's home folder.
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (read(e.path() / "environ").find("HOME=" + home_.path + '\0') != std::string::npos) {
        ::kill(std::stoi(name), SIGKILL);
      }
    }
  }
  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::string support() const { return home_ / "data/Tavrix"; }

  process::Launch mode(std::vector<std::string> args, std::vector<std::string> env = {}) {
    process::Launch l;
    l.argv = {appBinary()};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.env = {"HOME=" + home_.path, "XDG_DATA_HOME=" + home_ / "data", "DBUS_SESSION_BUS_ADDRESS=disabled:",
             "DISPLAY=" + desk_->name(), "TAVRIX_SETTINGS=" + office_->settingsPath()};
    l.env.insert(l.env.end(), env.begin(), env.end());
    return l;
  }
  Result<process::RunResult> run(std::vector<std::string> args, std::vector<std::string> env = {},
                                 std::optional<std::string> input = std::nullopt,
                                 std::chrono::milliseconds limit = 120s) {
    process::Launch l = mode(std::move(args), std::move(env));
    l.input = std::move(input);
    return process::run(l, limit);
  }
  // The test runs' own account, signed in at the office's service as a tester would.
  void signInForTests() {
    linkauth::Service service{office_->settings()["auth_service"].get<std::string>()};
    auto a = linkauth::SignIn(support() + "/account-test", "anna@studio.test", "demo-password", service);
    ASSERT_TRUE(a.err.ok()) << a.err.error().text();
    ASSERT_FALSE(a.account.session.empty());
  }

  std::unique_ptr<XDesk> desk_;
  std::unique_ptr<OfficeSim> office_;
  testing::TempDir home_{"tvx-diag-desk"};
};

// The user's own files as a normal run left them, to be compared after a test run.
std::map<std::string, std::string> layUserFiles(const std::string& support) {
  std::map<std::string, std::string> files = {
      {"desktop.json", R"({"text_size": "150", "last_pc": "studio-pc"})"},
      {"desktop.log", "a session of the user's\n"},
      {"account/account.json", R"({"email":"anna@studio.test","session":"s1","device":"d1"})"},
      {"net-person/node.state", "the user's node identity\n"},
  };
  for (const auto& [name, text] : files) {
    (void)files::makeDirs(fs::path(support + "/" + name).parent_path().string(), 0700);
    EXPECT_TRUE(files::write(support + "/" + name, text, 0600));
  }
  return files;
}

void expectUntouched(const std::string& support, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) {
    auto now = files::read(support + "/" + name);
    EXPECT_TRUE(now && *now == text) << name << " changed by a test run";
  }
  EXPECT_FALSE(fs::exists(support + "/desktop.prev.log")) << "the user's desktop log was rotated";
}

TEST_F(DiagnosticOffice, TestDesktopReachesTheTestHostDirectlyAndKeepsPicturesAndLogs) {
  auto userFiles = layUserFiles(support());
  auto r = run({"--test-desktop"}, {"TAVRIX_TEST_HOST=127.0.0.5"}, kUser + "\n" + kPassword + "\n", 180s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->status.text() << r->err;
  const std::string& out = r->out;
  EXPECT_NE(out.find("accessibility allowed: true\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(screen: [0-9]+x[0-9]+  scale x[0-9]\.[0-9]\n)"))) << out;
  for (const char* label : {"finestra grande", "finestra grande, 100%"}) {
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[" + std::string(label) + R"(\] window: ok=true [0-9]+x[0-9]+ at -?[0-9]+,-?[0-9]+\n)")))
        << label << "\n" << out << r->err;
  }
  const std::string build = home_ / ".tavrix/build";
  for (int n : {1, 2}) {
    const std::string shot = build + "/test-desktop-" + std::to_string(n) + ".png";
    EXPECT_NE(out.find("screenshot " + shot + ": true\n"), std::string::npos) << out;
    EXPECT_EQ(read(shot).substr(1, 3), "PNG");
    const std::string log = build + "/test-desktop-" + std::to_string(n) + ".log";
    ASSERT_TRUE(fs::exists(log)) << log;
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read(log).find(kPassword), std::string::npos) << "the password reached the kept log";
  }
  // Straight to the host's desktop port: no node was brought up for it.
  EXPECT_FALSE(read(support() + "/desktop-test.log").empty());
  EXPECT_FALSE(fs::exists(support() + "/net-person-test"));
  EXPECT_TRUE(fs::exists(support() + "/desktop-test.json"));
  expectUntouched(support(), userFiles);
}

TEST_F(DiagnosticOffice, TestDesktopWithoutItsHostOrCredentialsFailsAtOnce) {
  struct Case {
    std::vector<std::string> env;
    std::optional<std::string> input;
    std::string line;
  } cases[] = {
      {{}, kUser + "\n" + kPassword + "\n", "FAIL: set TAVRIX_TEST_HOST to the test PC (never the working PC)\n"},
      {{"TAVRIX_TEST_HOST="}, kUser + "\n" + kPassword + "\n",
       "FAIL: set TAVRIX_TEST_HOST to the test PC (never the working PC)\n"},
      {{"TAVRIX_TEST_HOST=127.0.0.5"}, std::nullopt, "FAIL: user and password expected on stdin\n"},
      {{"TAVRIX_TEST_HOST=127.0.0.5"}, kUser + "\n", "FAIL: user and password expected on stdin\n"},
  };
  for (const auto& c : cases) {
    auto r = run({"--test-desktop"}, c.env, c.input, 30s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status.code, 1) << c.line;
    EXPECT_EQ(r->out, c.line);
  }
}

TEST_F(DiagnosticOffice, TestPathReportsThePathToThePcAsOftenAsAsked) {
  auto userFiles = layUserFiles(support());
  signInForTests();
  auto r = run({"--test-path", "test-pc"}, {"TAVRIX_TEST_N=2"}, std::nullopt, 120s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->status.text() << r->err;
  EXPECT_TRUE(std::regex_match(r->out, std::regex("(test-pc: direct 127\\.0\\.0\\.5[^\n]*\n){2}"))) << r->out << r->err;
  EXPECT_TRUE(fs::exists(support() + "/net-person-test")) << "the test node keeps its own identity";
  expectUntouched(support(), userFiles);
}

TEST_F(DiagnosticOffice, TestPathWithoutASignedInTestAccountCannotConnect) {
  auto r = run({"--test-path", "test-pc"}, {"TAVRIX_TEST_N=nonsense"}, std::nullopt, 120s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status.code, 1);
  EXPECT_EQ(r->out.rfind("FAIL connect: ", 0), 0u) << r->out;
}

TEST_F(DiagnosticOffice, TestDockBuildsTheReferencePcsOwnAppAndRunsItsClient) {
  auto r = run({"--test-dock"}, {}, std::nullopt, 60s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->out << r->err;
  const std::string client = support() + "/Desktops/TavrixLink REF-PC.app/Contents/MacOS/sdl-freerdp";
  EXPECT_NE(r->out.find("app: " + client + " <nil>\n"), std::string::npos) << r->out;
  EXPECT_TRUE(std::regex_search(r->out, std::regex("\nparte: <nil> [^\n]*adapter[\\s\\S]*FreeRDP version 2[\\s\\S]*\nRESULT: OK\n$"))) << r->out;
  EXPECT_TRUE(fs::exists(client));
}

}  // namespace
}  // namespace tvx::itest
