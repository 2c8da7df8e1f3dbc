#include "integration/support_display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/files.h"

namespace tvx::itest {
namespace {

using namespace std::chrono_literals;

bool accepts(const std::string& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

bool holdsLock(int display, pid_t pid) {
  auto text = files::read("/tmp/.X" + std::to_string(display) + "-lock");
  if (!text) return false;
  try {
    return std::stol(*text) == pid;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Result<std::unique_ptr<VirtualDisplay>> VirtualDisplay::start() {
  // Parallel test processes start from different numbers so they rarely race for one.
  const int first = 100 + static_cast<int>(::getpid() % 200);
  for (int i = 0; i < 200; ++i) {
    const int n = 100 + (first - 100 + i) % 300;
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(n);
    if (files::exists(socketPath) || files::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    process::Launch launch;
    // Without -noreset the server starts over whenever its last client leaves, and a client
    // that connects during that moment is refused.
    launch.argv = {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
    launch.out = process::Output::Null;
    launch.err = process::Output::Null;
    auto child = process::start(launch);
    if (!child) return Error::wrap("start Xvfb", child.error());
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool up = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!(*child)->running()) break;  // another server took the number first
      // The socket may be another test's server that won the number a moment before ours
      // gave up; the lock file names the server that holds it.
      if (accepts(socketPath) && holdsLock(n, (*child)->pid())) {
        up = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (up) return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(std::move(*child), ":" + std::to_string(n)));
    (*child)->signal(SIGKILL);
    (*child)->wait();
  }
  return Error("no free display number for Xvfb");
}

VirtualDisplay::~VirtualDisplay() {
  server_->signal(SIGTERM);
  if (!server_->waitFor(5000ms)) {
    server_->signal(SIGKILL);
    server_->wait();
  }
}

Result<std::string> sharedDisplay() {
  static std::mutex mu;
  static std::unique_ptr<VirtualDisplay> display;  // destroyed at exit, which stops Xvfb
  std::lock_guard lock(mu);
  if (display) return display->name();
  const char* current = std::getenv("DISPLAY");
  if (current && *current) return std::string(current);
  auto started = VirtualDisplay::start();
  if (!started) return started.error();
  display = std::move(*started);
  ::setenv("DISPLAY", display->name().c_str(), 1);
  return display->name();
}

}  // namespace tvx::itest
