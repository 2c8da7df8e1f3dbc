// The guard and the orphan sweep against real processes.
#include "app/desktop_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "integration/support_x_desk.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tvx::app {
namespace {

using namespace std::chrono_literals;
using itest::eventually;
using ::testing::Contains;
using ::testing::Not;

// Signal 0 delivers nothing; kill only reports whether the pid exists. An exited child that nobody
// has reaped still counts, so the tests use this only on pids from startDetached.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The guard shell watching `client`, found by its arguments.
bool guardRunsFor(pid_t client) {
  // Processes come and go during the walk. An entry without a readable cmdline gives an empty
  // string, which matches nothing, so no error handling is needed here.
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "cmdline");
    std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The kernel ends each argument in cmdline with a NUL byte, so the pid between two NULs
    // matches a whole argument: 123 does not match 1234.
    if (cmd.find("tavrix-guard") != std::string::npos && cmd.find('\0' + std::to_string(client) + '\0') != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The caller owns the child. Its 600 s outlast every wait in these tests, so an earlier end comes
// from a signal.
std::unique_ptr<process::Child> startSleep() {
  auto c = process::start({.argv = {"sleep", "600"}});
  EXPECT_TRUE(c);
  return std::move(*c);
}

TEST(DesktopGuard, EndsTheClientSoonAfterTheAppIsKilled) {
  auto desk = itest::XDesk::start(false);
  ASSERT_TRUE(desk) << desk.error().text();
  auto client = (*desk)->window({"400x300+0+0"});
  ASSERT_TRUE(client) << client.error().text();
  auto app = startSleep();
  guardDesktop((*client)->pid(), app->pid());
  ASSERT_TRUE(eventually([&] { return guardRunsFor((*client)->pid()); }));
  // The guard gets time to act too early: while the app lives, the client must keep running.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE((*client)->running());
  app->signal(SIGKILL);
  // Until it is reaped, a killed child keeps its pid and would still look alive to a check by pid.
  app->wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE((*client)->waitFor(6000ms).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(eventually([&] { return !guardRunsFor((*client)->pid()); }, 6));
}

TEST(DesktopGuard, KillsAClientThatIgnoresTheTerminationSignal) {
  auto app = startSleep();
  // A client that stays through SIGTERM needs the SIGKILL that follows 3 s later.
  auto client = process::start({.argv = {"sh", "-c", "trap '' TERM; while :; do sleep 0.1; done"},
                                .out = process::Output::Null,
                                .err = process::Output::Null});
  ASSERT_TRUE(client);
  guardDesktop((*client)->pid(), app->pid());
  ASSERT_TRUE(eventually([&] { return guardRunsFor((*client)->pid()); }));
  app->signal(SIGKILL);
  app->wait();
  // Two seconds lie inside the 3 s grace, so the client must still be there. The second wait then
  // covers the rest of the grace and the SIGKILL.
  EXPECT_FALSE((*client)->waitFor(2000ms).has_value());
  auto end = (*client)->waitFor(5000ms);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->signal, SIGKILL);
}

TEST(DesktopGuard, EndsByItselfWhenTheClientGoesFirst) {
  auto app = startSleep();
  auto client = startSleep();
  const pid_t pid = client->pid();
  guardDesktop(pid, app->pid());
  ASSERT_TRUE(eventually([&] { return guardRunsFor(pid); }));
  // Here the client ends first, and wait() frees its pid. The guard must then stop without
  // touching the app, which is still running.
  client->signal(SIGTERM);
  client->wait();
  EXPECT_TRUE(eventually([&] { return !guardRunsFor(pid); }, 4));
  EXPECT_TRUE(app->running());
  app->signal(SIGKILL);
}

TEST(OrphanSweep, FindsAndClosesOnlyAdoptedClientsOfABundle) {
  testing::TempDir dir;
  // The links put the bundle path and the client's name on the command line of a plain sleep.
  const std::string macos = dir.path + "/TavrixLink.app/Contents/MacOS";
  std::filesystem::create_directories(macos);
  std::filesystem::create_symlink("/bin/sleep", macos + "/sdl-freerdp-x86_64");
  std::filesystem::create_symlink("/bin/sleep", macos + "/other-helper");
  auto orphan = process::startDetached({.argv = {macos + "/sdl-freerdp-x86_64", "600"}});
  ASSERT_TRUE(orphan);
  auto stranger = process::startDetached({.argv = {macos + "/other-helper", "600"}});
  ASSERT_TRUE(stranger);
  // Same name as the orphan, but still a child of this test, so only its parent sets it apart.
  auto stillParented = process::start({.argv = {macos + "/sdl-freerdp-x86_64", "600"}});
  ASSERT_TRUE(stillParented);
  ASSERT_TRUE(eventually([&] { return alive(*orphan); }));

  auto found = runningOrphanDesktops();
  EXPECT_THAT(found, Contains(std::to_string(*orphan)));
  EXPECT_THAT(found, Not(Contains(std::to_string(*stranger))));
  EXPECT_THAT(found, Not(Contains(std::to_string((*stillParented)->pid()))));

  // Only our own orphan is closed: other runs on this machine may have orphans of their own.
  closeOrphanDesktops({std::to_string(*orphan)}, 100ms);
  EXPECT_TRUE(eventually([&] { return !alive(*orphan); }));
  EXPECT_TRUE(alive(*stranger));
  EXPECT_TRUE((*stillParented)->running());
  ::kill(*stranger, SIGKILL);
  (*stillParented)->signal(SIGKILL);
}

}  // namespace
}  // namespace tvx::app
