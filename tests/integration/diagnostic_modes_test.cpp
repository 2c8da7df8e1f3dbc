// The diagnostic modes as a tester starts them: the app's program with a flag, its lines on
// standard output and its exit status.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "core/files.h"
#include "integration/support_x_desk.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tvx::itest {
namespace {

std::string appBinary() { return std::string(std::getenv("TVX_BUNDLE")) + "/Contents/MacOS/TavrixLink"; }

process::Launch mode(const testing::TempDir& home, std::vector<std::string> args) {
  process::Launch l;
  l.argv = {appBinary()};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  l.env = {"HOME=" + home.path, "XDG_DATA_HOME=" + home / "data", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  return l;
}

// True once the process is gone: no entry, or a zombie that nobody has reaped yet.
bool gone(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

std::string commandLine(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
  std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  return cmd;
}

TEST(DiagnosticModes, AxRequestIsTrueBeforeAndAfterWithoutAPrompt) {
  testing::TempDir home("tvx-diag");
  auto r = process::run(mode(home, {"--ax-request"}), 30s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->status.text();
  EXPECT_EQ(r->out, "accessibilita' prima: true\naccessibilita' dopo: true\n");
  EXPECT_FALSE(fs::exists(home / "data")) << "a one-shot mode leaves the support folder alone";
}

TEST(DiagnosticModes, TestGuardLeavesASleepingChildThatTheGuardEndsOnceTheModeIsGone) {
  testing::TempDir home("tvx-diag");
  auto r = process::run(mode(home, {"--test-guard"}), 30s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << r->status.text();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r->out, m, std::regex("figlio: ([0-9]+)\n"))) << r->out;
  const pid_t child = std::stoi(m[1]);
  // The mode's process has ended; its child is still there for the guard to find.
  EXPECT_EQ(commandLine(child), "/bin/sleep 300 ");
  EXPECT_TRUE(eventually([&] { return gone(child); }, 20)) << "the guard never ended " << child;
  if (!gone(child)) ::kill(child, SIGKILL);
}

class DiagnosticWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = XDesk::start(false);
    ASSERT_TRUE(d) << d.error().text();
    desk = std::move(*d);
  }
  // A pattern that only the test window's command line holds.
  std::string title = "tvx-diag-target-" + std::to_string(::getpid());
  std::unique_ptr<XDesk> desk;
  testing::TempDir home{"tvx-diag"};
};

TEST_F(DiagnosticWindows, ShotFindsTheProcessByItsCommandLineAndPhotographsItsWindow) {
  auto win = desk->window({"--title", title, "320x240+10+10:magenta"});
  ASSERT_TRUE(win) << win.error().text();
  const std::string png = home / "shot.png";
  process::Launch l = mode(home, {"--shot", title, png});
  l.env.push_back("DISPLAY=" + desk->name());
  auto r = process::run(l, 30s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->out, "pid " + std::to_string((*win)->pid()) + " foto: true\n");
  auto bytes = files::read(png);
  ASSERT_TRUE(bytes) << "no picture written";
  ASSERT_GT(bytes->size(), 24u);
  EXPECT_EQ(bytes->substr(1, 3), "PNG");
  // Width and height of the IHDR chunk, big-endian.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>((*bytes)[at]) << 24) | (static_cast<unsigned char>((*bytes)[at + 1]) << 16) |
           (static_cast<unsigned char>((*bytes)[at + 2]) << 8) | static_cast<unsigned char>((*bytes)[at + 3]);
  };
  EXPECT_EQ(be32(16), 320);
  EXPECT_EQ(be32(20), 240);

  auto none = process::run(mode(home, {"--shot", "no-such-process-" + title, home / "none.png"}), 30s);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->status.success());
  EXPECT_EQ(none->out, "pid 0 foto: false\n");
  EXPECT_FALSE(fs::exists(home / "none.png"));
}

TEST_F(DiagnosticWindows, WatchCornerSeesTheWindowTurnFromMagentaToGreen) {
  auto win = desk->window({"--title", title, "300x200+0+0:magenta"});
  ASSERT_TRUE(win) << win.error().text();
  process::Launch l = mode(home, {"--watch-corner", title, "12"});
  l.env.push_back("DISPLAY=" + desk->name());
  l.out = process::Output::File;
  l.outFile = home / "watch.out";
  auto watcher = process::start(l);
  ASSERT_TRUE(watcher) << watcher.error().text();
  auto output = [&] { return files::read(home / "watch.out").valueOr(""); };
  const std::regex magenta(R"(\n[0-9]+\.[0-9]{4} 1\n)");
  const std::regex green(R"(\n[0-9]+\.[0-9]{4} 1\n[0-9]+\.[0-9]{4} 2\n)");
  ASSERT_TRUE(eventually([&] { return std::regex_search(output(), magenta); }, 12)) << output();
  ::kill((*win)->pid(), SIGUSR1);
  EXPECT_TRUE(eventually([&] { return std::regex_search(output(), green); }, 12)) << output();
  auto st = (*watcher)->waitFor(30s);
  ASSERT_TRUE(st.has_value()) << "the mode did not end after its seconds";
  EXPECT_TRUE(st->success());
  const std::string out = output();
  EXPECT_EQ(out.rfind("pid " + std::to_string((*win)->pid()) + " (" + title + ")\n", 0), 0u) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\nletture: ([0-9]+) in 12 s\n$)"))) << out;
  EXPECT_GE(std::stoi(m[1]), 2);
}

}  // namespace
}  // namespace tvx::itest
