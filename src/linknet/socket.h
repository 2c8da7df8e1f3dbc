#pragma once
// TCP sockets as owned file descriptors, with deadlines for connecting.
#include <chrono>
#include <string>
#include <utility>

#include "core/error.h"

namespace tvx::linknet {

using Deadline = std::chrono::steady_clock::time_point;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Stops both directions so a task blocked in read or write on this socket returns.
  void shutdownBoth();
  void close();
  int release() { return std::exchange(fd_, -1); }

  // Reads up to n bytes; 0 at the end of the stream, -1 on error.
  long read(void* buf, std::size_t n);
  // Writes all n bytes; false on error.
  bool writeAll(const void* buf, std::size_t n);
  bool writeAll(const std::string& s) { return writeAll(s.data(), s.size()); }
  // Reads exactly n bytes; false on a short read.
  bool readFull(void* buf, std::size_t n);
  // Limits every later read to `d` (0 removes the limit).
  void setReadTimeout(std::chrono::milliseconds d);

 private:
  int fd_ = -1;
};

// Opens a TCP connection to a numeric address (IPv4 or IPv6) and port before the deadline.
Result<Socket> dialTcp(const std::string& ip, int port, Deadline deadline);

// Listens on "ip:port" (IPv6 as "[::1]:port"); port 0 picks a free one.
Result<Socket> listenTcp(const std::string& address, int backlog = 512);
// The port a listener got.
int localPort(const Socket& s);
// A loopback port that is free now, for a program of ours that is told its port before it listens.
Result<int> freeLoopbackPort();
// Its address and port, "127.0.0.1:8765" or "[::1]:8765"; empty when it has none.
std::string localAddress(const Socket& s);

// Splits "host:port" or "[v6]:port"; false when it is not of that form.
bool splitHostPort(const std::string& address, std::string& host, int& port);

}  // namespace tvx::linknet
