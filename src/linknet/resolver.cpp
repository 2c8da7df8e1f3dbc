#include "linknet/resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "core/task.h"
#include "linknet/ares_lookup.h"
#include "linknet/dns_answer.h"

namespace tvx::linknet {

namespace {

struct Served {
  LookupFn answerWith;
};

// Every "socket" c-ares asks for is one end of a stream pair; the other end gets a responder
// of its own. The responder is detached: a lookup it is still running when the caller gives
// up ends within the lookup's own limit and then finds the stream closed.
ares_socket_t openPair(int /*domain*/, int type, int /*protocol*/, void* user) {
  if (type != SOCK_STREAM) {
    errno = EAFNOSUPPORT;
    return ARES_SOCKET_BAD;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return ARES_SOCKET_BAD;
  // c-ares expects a socket that never blocks its loop.
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  auto server = std::make_shared<Socket>(fds[1]);
  bool started = runDetached([server, answerWith = static_cast<Served*>(user)->answerWith]() mutable {
    answerNames(std::move(*server), answerWith);
  });
  if (!started) {
    // The responder's end goes with `server`.
    ::close(fds[0]);
    errno = EAGAIN;
    return ARES_SOCKET_BAD;
  }
  return fds[0];
}

int closePair(ares_socket_t fd, void*) { return ::close(fd); }

// The stream is connected from the start.
int connectPair(ares_socket_t, const sockaddr*, ares_socklen_t, void*) { return 0; }

ares_ssize_t readPair(ares_socket_t fd, void* buf, size_t len, int flags, sockaddr*, ares_socklen_t* fromLen, void*) {
  if (fromLen) *fromLen = 0;
  return ::recv(fd, buf, len, flags);
}

ares_ssize_t writePair(ares_socket_t fd, const iovec* iov, int count, void*) {
  msghdr m{};
  m.msg_iov = const_cast<iovec*>(iov);
  m.msg_iovlen = static_cast<std::size_t>(count);
  return ::sendmsg(fd, &m, MSG_NOSIGNAL);
}

const ares_socket_functions pairFunctions = {openPair, closePair, connectPair, readPair, writePair};

bool isNumeric(const std::string& name, int& af) {
  in6_addr buf{};
  if (::inet_pton(AF_INET, name.c_str(), &buf) == 1) {
    af = AF_INET;
    return true;
  }
  if (::inet_pton(AF_INET6, name.c_str(), &buf) == 1) {
    af = AF_INET6;
    return true;
  }
  return false;
}

}  // namespace

StubResolver::StubResolver(LookupFn answerWith) : answerWith_(std::move(answerWith)) {}

Result<Addresses> StubResolver::lookup(Deadline deadline, const std::string& family, const std::string& name) const {
  std::vector<int> families;
  if (family == "ip4" || family == "ip") families.push_back(AF_INET);
  if (family == "ip6" || family == "ip") families.push_back(AF_INET6);
  if (families.empty()) return Error(fmt::format("lookup {}: unknown network {}", name, family));

  std::string host = name;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int af = AF_UNSPEC;
  if (isNumeric(host, af)) {
    for (int f : families) {
      if (f == af) return Addresses{host};
    }
    return Error(fmt::format("lookup {}: no such host", name), ErrNoSuchHost);
  }
  if (host.empty()) return Error(fmt::format("lookup {}: no such host", name), ErrNoSuchHost);
  if (!aresReady()) return Error(fmt::format("lookup {}: the resolver library cannot start", name));

  // Only the in-memory name server answers: no hosts file, no search list, one try over a
  // stream, and nothing of resolv.conf that could reorder or redirect the answers.
  ares_options opts{};
  int mask = ARES_OPT_FLAGS | ARES_OPT_LOOKUPS | ARES_OPT_DOMAINS | ARES_OPT_SERVERS | ARES_OPT_TRIES |
             ARES_OPT_SORTLIST | ARES_OPT_NDOTS;
  opts.flags = ARES_FLAG_USEVC | ARES_FLAG_NOSEARCH;
  char lookups[] = "b";
  opts.lookups = lookups;
  opts.ndomains = 0;
  in_addr placeholder{};
  placeholder.s_addr = htonl(INADDR_LOOPBACK);
  opts.servers = &placeholder;
  opts.nservers = 1;
  opts.tries = 1;
  opts.nsort = 0;
  opts.ndots = 1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() > 0) {
    mask |= ARES_OPT_TIMEOUTMS;
    opts.timeout = static_cast<int>(left.count());
  }
  ares_channel channel = nullptr;
  int status = ares_init_options(&channel, &opts, mask);
  if (status != ARES_SUCCESS) return Error(fmt::format("lookup {}: {}", name, ares_strerror(status)));
  // The channel borrows it until aresLookup destroys the channel.
  Served served{answerWith_};
  ares_set_socket_functions(channel, &pairFunctions, &served);
  // Asked as absolute names, so no search list applies and c-ares sends each name as it is.
  auto results = aresLookup(channel, deadline, families, host.back() == '.' ? host : host + ".");

  Addresses all;
  std::optional<Error> notFound;
  std::optional<Error> other;
  for (auto& r : results) {
    if (r.ok()) {
      all.insert(all.end(), r->begin(), r->end());
    } else if (isError(r.error(), ErrNoSuchHost)) {
      if (!notFound) notFound = r.error();
    } else if (!other) {
      other = r.error();
    }
  }
  if (!all.empty()) return all;
  // A failure that may pass is worth more to the caller than "not found" from the other family.
  if (other) return *other;
  if (notFound) return *notFound;
  return Error(fmt::format("lookup {}: no such host", name), ErrNoSuchHost);
}

StubResolver Resolver() { return StubResolver(lookupName); }

Result<Addresses> resolverLookup(Deadline deadline, const std::string& family, const std::string& name) {
  return Resolver().lookup(deadline, family, name);
}

}  // namespace tvx::linknet
