/*
 * Answers DNS queries on a loopback UDP port from a table fixed at construction. The constructor
 * binds the socket and learns its port before it starts the one thread, which parses each query,
 * picks a Reply by name and sends it back to the asker. The table never changes after that and so
 * needs no lock; the query count, which tests read meanwhile, is atomic.
 */
#pragma once
// A system name server of a test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "linknet/dns_message.h"

namespace tvx::linknet::testing {

// A name server on loopback UDP that answers by name: addresses, a response code, or silence;
// a name it was not given gets `otherwise` (a name error unless told).
class FakeNameServer {
 public:
  struct Reply {
    std::uint8_t rcode = 0;
    std::vector<std::string> addresses;
    bool silent = false;
  };

  // Keys of `replies` must be lower case, since serve() lowers the asked name before it looks it
  // up.
  explicit FakeNameServer(std::map<std::string, Reply> replies, Reply otherwise = {dns::rcodeNameError, {}, false})
      : replies_(std::move(replies)), otherwise_(std::move(otherwise)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port stays zero, so the kernel picks a free one and getsockname has to read it back for
    // address().
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~FakeNameServer() {
    // The thread must be joined before the socket closes, as it may still be using it. An idle
    // thread sees the stop when its 20 ms poll runs out.
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int queries() const { return queries_.load(); }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[1500];
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n <= 0) continue;
      // Counted before parsing, so malformed queries and those answered with silence are included.
      ++queries_;
      auto q = dns::parseQuery(std::string_view(buf, static_cast<std::size_t>(n)));
      if (!q) continue;
      std::string name = toLower(q->question.name.text());
      Reply reply = otherwise_;
      if (auto it = replies_.find(name); it != replies_.end()) reply = it->second;
      if (reply.silent) continue;
      dns::Header h;
      h.id = q->header.id;
      h.response = true;
      h.recursionDesired = q->header.recursionDesired;
      h.recursionAvailable = true;
      h.rcode = reply.rcode;
      dns::Builder b(h);
      b.question(q->question);
      for (const auto& a : reply.addresses) {
        // An address that gives no data for the asked type is left out, so a reply may carry its
        // rcode and no answers.
        if (auto data = dns::addressData(q->question.type, a)) {
          b.answer({q->question.name, q->question.type, dns::classIN, 30, *data});
        }
      }
      auto msg = b.finish();
      if (msg) ::sendto(fd_, msg->data(), msg->size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  }

  std::map<std::string, Reply> replies_;
  Reply otherwise_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> queries_{0};
  std::jthread thread_;
};

}  // namespace tvx::linknet::testing
