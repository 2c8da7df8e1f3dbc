/*
 * Works out from the path of its own executable which PC its bundle stands for, then asks the app
 * over a Unix socket for that PC's desktop. If the app answers with a process id, that process is
 * activated. If no connection can be made, the app is started instead, with the same request on
 * its command line. The socket is non-blocking, so each wait on it is held to a deadline.
 */
#include "launcher/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/files.h"
#include "core/per_pc_names.h"
#include "core/text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/windows.h"

namespace tvx::launcher {
namespace {

using Steady = std::chrono::steady_clock;

Error sysError(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

// The time left is worked out again on each pass, so signals cannot stretch the wait; less than a
// whole millisecond counts as expired. True may also mean an error or a hang-up on the descriptor,
// which the caller's next call has to find out.
bool waitFor(int fd, short events, Steady::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// A program that can be started: a path to an executable file, or a name found on PATH.
bool startable(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // An empty entry, as in "/a::/b", is passed over and not taken as the current folder. After the
  // last entry `start` is one past the end, which ends the loop.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Fails only up to the point of being connected; from then on the result is a line, empty if
// nothing arrived in time.
Result<std::string> askDock(const std::string& socketPath, const std::string& pc,
                            std::chrono::milliseconds connectLimit, std::chrono::milliseconds answerLimit) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that would fill sun_path is refused as well, so the zeroed address keeps a NUL after
  // the copied bytes.
  if (socketPath.size() >= sizeof addr.sun_path) return Error("the socket path is too long");
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return sysError("socket");
  // One deadline for both the EAGAIN retries and the EINPROGRESS wait; sending and reading share a
  // fresh one later.
  const auto connectBy = Steady::now() + connectLimit;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  // A full backlog makes a Unix socket answer EAGAIN; the app may still take us in time.
  while (rc != 0 && errno == EAGAIN && Steady::now() < connectBy) {
    ::usleep(20000);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0 && errno == EINPROGRESS) {
    int err = 0;
    socklen_t len = sizeof err;
    // Becoming writable only tells that the attempt is over; SO_ERROR tells whether it succeeded.
    if (!waitFor(fd, POLLOUT, connectBy) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return Error("connect: the app does not answer");
    }
    rc = 0;
  }
  if (rc != 0) {
    // Built before the close, which may change errno.
    Error e = sysError("connect " + socketPath);
    ::close(fd);
    return e;
  }

  const auto deadline = Steady::now() + answerLimit;
  const std::string request = "desktop " + pc + "\n";
  std::size_t sent = 0;
  while (sent < request.size() && waitFor(fd, POLLOUT, deadline)) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string line;
  char buf[4096];
  // A read error or the deadline keeps what arrived.
  while (line.find('\n') == std::string::npos && line.size() < sizeof buf && waitFor(fd, POLLIN, deadline)) {
    // Asks for no more than is left of 4096 bytes, so `line` cannot outgrow that even without a
    // newline.
    ssize_t n = ::recv(fd, buf, sizeof buf - line.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  return line;
}

std::optional<pid_t> openAnswer(const std::string& line) {
  if (!line.starts_with("open ")) return std::nullopt;
  std::string_view rest = std::string_view(line).substr(5);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  // "open 42 x" gives 42, as text after the digits is ignored; "open 0", "open -5" and anything
  // above the largest 32-bit pid give nothing.
  if (ec != std::errc() || end == rest.data() || v <= 0 || v > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(v);
}

std::vector<std::string> appCommand(const std::string& appPathText, const std::string& pc) {
  const std::string app = trimSpace(appPathText);
  // Without a bundle path the app is found by its name, as the package installs it.
  std::string program = app.empty() ? "tavrixlink" : app + "/Contents/MacOS/TavrixLink";
  return {program, "--desktop", pc};
}

int run(const std::vector<std::string>& args) {
  const std::string exe = executablePath();
  const std::string pc = pcFromBundle(exe);
  // Handled before the check for a PC, so outside a bundle it prints an empty line and still
  // returns 0.
  if (!args.empty() && args[0] == "--pc") {
    std::printf("%s\n", pc.c_str());
    return 0;
  }
  if (pc.empty()) {
    std::fprintf(stderr, "not inside a TavrixLink <PC>.app bundle\n");
    return 1;
  }

  auto answer = askDock(dockSocketPath(), pc);
  if (!answer) {
    const std::filesystem::path bundle = std::filesystem::path(exe).parent_path().parent_path().parent_path();
    const std::string appPath = files::read((bundle / "Contents/Resources/app-path").string()).valueOr("");
    process::Launch launch;
    launch.argv = appCommand(appPath, pc);
    if (!startable(launch.argv[0])) {
      std::fprintf(stderr, "could not open TavrixLink: %s %s\n", ("cannot start " + launch.argv[0]).c_str(), "");
      return 1;
    }
    if (auto started = process::startDetached(launch); !started) {
      std::fprintf(stderr, "could not open TavrixLink: %s %s\n", started.error().text().c_str(), "");
      return 1;
    }
    return 0;
  }
  // The client draws its window from a child program; the activation looks among its children too.
  if (auto pid = openAnswer(*answer)) (void)platform::tvx_activate(*pid);
  return 0;
}

}  // namespace tvx::launcher
