#include "platform/splice_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace tvx::platform {

namespace {

// Large enough that a bulk transfer costs few system calls, small enough that a thousand idle
// connections do not exhaust the per-user pipe allowance.
constexpr int splicePipeBytes = 256 * 1024;
constexpr std::size_t copyBufferBytes = 64 * 1024;

enum class Step { moved, waiting, ended };

// One direction of a joined pair: bytes read from `from` wait in the kernel (a pipe, through
// splice) or in a buffer of ours (for descriptors that splice does not take) until `to` takes them.
class Direction {
 public:
  Direction(int from, int to) : from_(from), to_(to) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // no pipe to be had: the buffer does
    pr_ = fds[0];
    pw_ = fds[1];
    room_ = ::fcntl(pw_, F_SETPIPE_SZ, splicePipeBytes);
    if (room_ <= 0) room_ = ::fcntl(pw_, F_GETPIPE_SZ);
    if (room_ <= 0) room_ = 64 * 1024;
  }
  ~Direction() {
    if (pr_ >= 0) ::close(pr_);
    if (pw_ >= 0) ::close(pw_);
  }
  Direction(const Direction&) = delete;
  Direction& operator=(const Direction&) = delete;

  int from() const { return from_; }
  int to() const { return to_; }
  bool holding() const { return pending_ > 0; }

  // Reads what `from` has; a short read means it has no more for now.
  Step fill(bool& drained) {
    drained = false;
    if (pr_ >= 0) {
      ssize_t n =
          ::splice(from_, nullptr, pw_, nullptr, static_cast<std::size_t>(room_), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        pending_ = static_cast<std::size_t>(n);
        drained = n < room_;
        return Step::moved;
      }
      if (n == 0) return Step::ended;
      if (errno == EAGAIN || errno == EINTR) return Step::waiting;
      if ((errno == EINVAL || errno == ENOSYS) && !moved_) {
        usePlainBuffer();
      } else {
        return Step::ended;
      }
    }
    if (buf_.empty()) buf_.resize(copyBufferBytes);
    ssize_t n = ::recv(from_, buf_.data(), buf_.size(), MSG_DONTWAIT);
    if (n > 0) {
      pending_ = static_cast<std::size_t>(n);
      sent_ = 0;
      drained = static_cast<std::size_t>(n) < buf_.size();
      return Step::moved;
    }
    if (n == 0) return Step::ended;
    return errno == EAGAIN || errno == EINTR ? Step::waiting : Step::ended;
  }

  // Hands what is held to `to`; a partial write means it takes no more for now.
  Step drain(bool& full) {
    full = false;
    ssize_t m;
    if (pr_ >= 0) {
      m = ::splice(pr_, nullptr, to_, nullptr, pending_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } else {
      m = ::send(to_, buf_.data() + sent_, pending_, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (m > 0) {
      moved_ = true;
      pending_ -= static_cast<std::size_t>(m);
      sent_ += static_cast<std::size_t>(m);
      full = pending_ > 0;
      return Step::moved;
    }
    if (m < 0 && (errno == EAGAIN || errno == EINTR)) return Step::waiting;
    return Step::ended;
  }

 private:
  void usePlainBuffer() {
    ::close(pr_);
    ::close(pw_);
    pr_ = pw_ = -1;
  }

  int from_, to_;
  int pr_ = -1, pw_ = -1;
  int room_ = 0;
  std::size_t pending_ = 0;
  std::size_t sent_ = 0;
  bool moved_ = false;
  std::vector<char> buf_;
};

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

void relay(int a, int b) {
  setNonBlocking(a);
  setNonBlocking(b);
  Direction dirs[2] = {Direction(a, b), Direction(b, a)};
  // What each descriptor is believed ready for; poll() only runs when nothing can move.
  bool readable[2] = {true, true}, writable[2] = {true, true};
  auto slot = [a](int fd) { return fd == a ? 0 : 1; };
  for (;;) {
    bool progress = false;
    for (auto& d : dirs) {
      int f = slot(d.from()), t = slot(d.to());
      if (!d.holding() && readable[f]) {
        bool drained = false;
        Step s = d.fill(drained);
        if (s == Step::ended) return;
        if (s == Step::waiting || drained) readable[f] = false;
        progress = progress || s == Step::moved;
      }
      if (d.holding() && writable[t]) {
        bool full = false;
        Step s = d.drain(full);
        if (s == Step::ended) return;
        if (s == Step::waiting || full) writable[t] = false;
        progress = progress || s == Step::moved;
      }
    }
    if (progress) continue;
    pollfd pfd[2] = {{a, 0, 0}, {b, 0, 0}};
    for (auto& d : dirs) {
      pfd[slot(d.from())].events |= d.holding() ? 0 : POLLIN;
      pfd[slot(d.to())].events |= d.holding() ? POLLOUT : 0;
    }
    if (::poll(pfd, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; i++) {
      // A reset or a peer gone both ways: the pair ends, as it would on the next read.
      if (pfd[i].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (pfd[i].revents & POLLIN) readable[i] = true;
      if (pfd[i].revents & POLLOUT) writable[i] = true;
    }
  }
}

}  // namespace tvx::platform
