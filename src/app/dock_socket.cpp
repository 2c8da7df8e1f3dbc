/*
 * Answers desktop requests from the user's other programs on a Unix-domain socket. listenDock
 * starts run as a task, which claims the path, listens and hands accepted connections to tasks of
 * their own; there serveConnection reads a line, has dockRequest answer it through serve_ and
 * sends the reply. state_ carries the outcome of the start to waitListening. Connections can
 * overlap, so serve_ may be called from several tasks at once.
 */
#include "app/dock_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/dock_request.h"
#include "core/log.h"
#include "core/per_pc_names.h"

namespace tvx::app {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool socketAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Room is kept for the closing zero byte: with a sun_path of 108 bytes, a path of 107 fits and
  // one of 108 is refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// True when a live app already answers at `path`: its socket is left alone.
bool someoneListens(const std::string& path) {
  sockaddr_un addr{};
  if (!socketAddress(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file whose program has gone refuses the connection, which tells a leftover from a
  // live listener.
  bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return live;
}

// Waits for `events` on `fd` until `deadline`, in short slices so a stop is seen.
bool ready(int fd, short events, Steady::time_point deadline, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left <= 0ms) return false;
    pollfd p{fd, events, 0};
    // With 5 seconds left the poll lasts 200 ms and then looks at the stop again; with 50 ms left
    // it lasts 50.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (n < 0 && errno != EINTR) return false;
    // A hang-up or socket error also counts as ready; the recv or send that follows reports it.
    if (n > 0) return true;
  }
}

}  // namespace

DockListener::DockListener(Serve serve, std::string path)
    : serve_(std::move(serve)), path_(path.empty() ? dockSocketPath() : std::move(path)) {}

DockListener::~DockListener() { stop(); }

void DockListener::listenDock() {
  if (!tasks_.start([this](std::stop_token stop) { run(stop); })) {
    logf("dock: cannot start the listener");
    state_ = 2;
  }
}

void DockListener::stop() { tasks_.stopAll(); }

bool DockListener::waitListening(std::chrono::milliseconds limit) const {
  // Polls state_ every 5 ms; still starting when the limit passes gives false, just like having
  // given up.
  const auto end = Steady::now() + limit;
  while (state_ == 0 && Steady::now() < end) std::this_thread::sleep_for(5ms);
  return state_ == 1;
}

void DockListener::run(std::stop_token stop) {
  auto giveUp = [this](const std::string& why) {
    logf("dock: {}", why);
    state_ = 2;
  };
  sockaddr_un addr{};
  if (!socketAddress(path_, addr)) return giveUp("the socket path " + path_ + " is too long");
  if (someoneListens(path_)) return giveUp("another TavrixLink answers on " + path_);
  // A socket file left by an earlier run would make the listen fail.
  (void)::unlink(path_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return giveUp(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The text is built before the close, which may change errno.
    std::string why = "listen unix " + path_ + ": bind: " + std::strerror(errno);
    ::close(fd);
    return giveUp(why);
  }
  // The mode is narrowed before listen, while connections are still refused, so nobody gets in
  // under the wider mode.
  if (::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    std::string why = "listen unix " + path_ + ": " + std::strerror(errno);
    ::close(fd);
    return giveUp(why);
  }
  // Set only once listen has succeeded. The block below ends the stop callback before fd is
  // closed, so a late stop cannot shut down a reused descriptor number.
  state_ = 1;
  {
    // A stop wakes the accept.
    std::stop_callback wake(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
    while (!stop.stop_requested()) {
      int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;  // the loop ends without a message
      }
      // A started task owns conn and closes it; when no task starts, it is closed here.
      if (!tasks_.start([this, conn](std::stop_token s) { serveConnection(conn, s); })) ::close(conn);
    }
  }
  ::close(fd);
}

void DockListener::serveConnection(int fd, std::stop_token stop) {
  // Only this user's programs may ask; the folder's mode already keeps others out.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
    ::close(fd);
    return;
  }
  // One deadline covers reading and answering together, so a slow sender leaves less time for the
  // reply.
  const auto deadline = Steady::now() + connectionLimit;
  std::string line;
  char buf[lineLimit];
  bool whole = false;
  while (line.size() < lineLimit && ready(fd, POLLIN, deadline, stop)) {
    // Asking only for the space left keeps the line from growing past lineLimit, however the bytes
    // are split up.
    ssize_t n = ::recv(fd, buf, lineLimit - line.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // A sender may close its side instead of sending a newline; a text shorter than lineLimit is
    // still taken as the request.
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      // Bytes after the first newline are dropped, as a connection carries one request.
      line.resize(nl + 1);
      whole = true;
      break;
    }
  }
  // A line that does not end within the buffer is not a request of ours.
  std::string answer = (whole || line.size() < lineLimit) ? dockRequest(line, serve_) : "bad request";
  answer += '\n';
  std::size_t sent = 0;
  while (sent < answer.size() && ready(fd, POLLOUT, deadline, stop)) {
    // MSG_NOSIGNAL turns a reader that has gone into an error return instead of a SIGPIPE; a
    // partial send goes round again from sent.
    ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace tvx::app
