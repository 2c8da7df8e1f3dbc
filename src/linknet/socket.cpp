/*
 * Opens, reads and writes TCP sockets through POSIX calls, each descriptor owned by a Socket that
 * closes it when destroyed. dialTcp and listenTcp turn a numeric address into a socket address and
 * wrap the new descriptor at once, so a later error return also closes it. dialTcp connects
 * without blocking to keep its deadline, then hands back a blocking socket. Addresses are passed
 * as text, "ip:port" or "[v6]:port", which splitHostPort takes apart and localAddress puts
 * together.
 */
#include "linknet/socket.h"
#include "platform/interrupted.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tvx::linknet {

Socket& Socket::operator=(Socket&& o) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Socket::shutdownBoth() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::close() {
  // The field becomes -1 before the descriptor is closed, so a second close() or the destructor
  // does nothing and cannot hit a reused number.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// When a limit set by setReadTimeout runs out, recv gives -1, so a timeout looks like any other
// error here; errno tells them apart.
long Socket::read(void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = platform::retryInterrupted([&] { return ::recv(fd_, buf, n, 0); });
    return r;
  }
}

bool Socket::writeAll(const void* buf, std::size_t n) {
  auto p = static_cast<const char*>(buf);
  while (n > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of a SIGPIPE that would end the process.
    ssize_t w = platform::retryInterrupted([&] { return ::send(fd_, p, n, MSG_NOSIGNAL); });
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// On false, the bytes that did arrive are already in buf and gone from the stream, so the read
// cannot simply be repeated.
bool Socket::readFull(void* buf, std::size_t n) {
  auto p = static_cast<char*>(buf);
  while (n > 0) {
    long r = read(p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void Socket::setReadTimeout(std::chrono::milliseconds d) {
  timeval tv{};
  // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

namespace {

// Accepts numeric addresses only, IPv6 with or without brackets, and looks up no names. len is set
// only on success.
bool toSockaddr(const std::string& ip, int port, sockaddr_storage& ss, socklen_t& len) {
  std::memset(&ss, 0, sizeof ss);
  std::string host = ip;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

std::string joinHostPort(const std::string& ip, int port) {
  return ip.find(':') != std::string::npos ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

}  // namespace

bool splitHostPort(const std::string& address, std::string& host, int& port) {
  // The last colon separates the port, so "[::1]:8765" gives "[::1]" and 8765, and the brackets
  // are then stripped.
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 >= address.size()) return false;
  host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int p = 0;
  for (char c : address.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
    p = p * 10 + (c - '0');
    // Checking after each digit keeps p far below overflow, however long the text is.
    if (p > 65535) return false;
  }
  // port is written only once all digits have passed; host may already have changed when the
  // result is false.
  port = p;
  return true;
}

Result<Socket> dialTcp(const std::string& ip, int port, Deadline deadline) {
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!toSockaddr(ip, port, ss, len)) return Error(fmt::format("dial tcp {}: not a numeric address", joinHostPort(ip, port)));
  Socket s(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) return Error(fmt::format("socket: {}", std::strerror(errno)));
  std::string where = joinHostPort(ip, port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return Error(fmt::format("dial tcp {}: connect: {}", where, std::strerror(errno)));
    for (;;) {
      // The time left is computed anew on each pass. Less than a whole millisecond counts as none,
      // and after poll returns 0 it is this check that reports the timeout.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Error(fmt::format("dial tcp {}: i/o timeout", where));
      pollfd pfd{s.fd(), POLLOUT, 0};
      int r = platform::retryInterrupted([&] { return ::poll(&pfd, 1, static_cast<int>(left.count())); });
      if (r == 0) continue;
      // poll also wakes for a refused connection, so SO_ERROR has to tell whether the connect
      // succeeded.
      int err = 0;
      socklen_t el = sizeof err;
      ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &el);
      if (err != 0) return Error(fmt::format("dial tcp {}: connect: {}", where, std::strerror(err)));
      break;
    }
  }
  // read and writeAll expect blocking calls; left non-blocking, a read with no data yet would
  // return -1.
  int flags = ::fcntl(s.fd(), F_GETFL);
  ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK);
  // Sends small writes at once instead of holding them back to be merged.
  int one = 1;
  ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

Result<Socket> listenTcp(const std::string& address, int backlog) {
  std::string host;
  int port = 0;
  if (!splitHostPort(address, host, port)) return Error(fmt::format("listen tcp {}: bad address", address));
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!toSockaddr(host, port, ss, len)) return Error(fmt::format("listen tcp {}: not a numeric address", address));
  Socket s(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return Error(fmt::format("socket: {}", std::strerror(errno)));
  // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return Error(fmt::format("listen tcp {}: bind: {}", address, std::strerror(errno)));
  }
  if (::listen(s.fd(), backlog) != 0) return Error(fmt::format("listen tcp {}: {}", address, std::strerror(errno)));
  return s;
}

// Returns 0 on failure. After a listen on port 0 this is how the port the kernel picked becomes
// known.
int localPort(const Socket& s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

Result<int> freeLoopbackPort() {
  // The listener closes when this function returns, which leaves the port free but not reserved.
  auto l = listenTcp("127.0.0.1:0", 1);
  if (!l.ok()) return l.error();
  int port = localPort(*l);
  if (port <= 0) return Error("no free loopback port");
  return port;
}

std::string localAddress(const Socket& s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    if (!::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) return {};
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
  }
  const auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  if (!::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) return {};
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
}

}  // namespace tvx::linknet
