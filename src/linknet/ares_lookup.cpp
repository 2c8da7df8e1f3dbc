/*
 * Resolves a name through c-ares by driving its sockets with poll on the calling thread.
 * aresLookup starts one query per family, then loops: it asks the channel which sockets it waits
 * for, polls them and hands the ready ones back to the library, which calls onAddresses to fill
 * the query's Outcome. Once the queries are done, the deadline passes or poll fails, the channel
 * is destroyed and the outcomes become results in the order of the families. The caller must not
 * use the channel again.
 */
#include "linknet/ares_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace tvx::linknet {

namespace {

struct Outcome {
  bool done = false;
  int status = ARES_SUCCESS;
  Addresses addresses;
};

// c-ares calls this for each query, possibly from inside ares_getaddrinfo itself, or from
// ares_destroy when the query is still open.
void onAddresses(void* arg, int status, int /*timeouts*/, ares_addrinfo* info) {
  auto* out = static_cast<Outcome*>(arg);
  out->done = true;
  out->status = status;
  if (status == ARES_SUCCESS && info) {
    for (ares_addrinfo_node* n = info->nodes; n; n = n->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw = nullptr;
      if (n->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(n->ai_addr)->sin_addr;
      if (n->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(n->ai_addr)->sin6_addr;
      if (!raw || !::inet_ntop(n->ai_family, raw, text, sizeof text)) continue;
      std::string a = text;
      if (std::find(out->addresses.begin(), out->addresses.end(), a) == out->addresses.end()) {
        out->addresses.push_back(std::move(a));
      }
    }
  }
  // The callback owns the list and has to free it.
  if (info) ares_freeaddrinfo(info);
}

Error lookupError(const std::string& name, int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
      return Error(fmt::format("lookup {}: no such host", name), ErrNoSuchHost);
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_EFORMERR:
    case ARES_ENOTIMP:
    case ARES_EBADRESP:
      return Error(fmt::format("lookup {}: server misbehaving", name));
    case ARES_ETIMEOUT:
      return Error(fmt::format("lookup {}: i/o timeout", name));
    default:
      return Error(fmt::format("lookup {}: {}", name, ares_strerror(status)));
  }
}

}  // namespace

// The result of the single initialisation is kept, so a failure is not retried while the process
// lives.
bool aresReady() {
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  return status == ARES_SUCCESS;
}

int familyOf(const std::string& family) {
  if (family == "ip4") return AF_INET;
  if (family == "ip6") return AF_INET6;
  return AF_UNSPEC;
}

std::vector<Result<Addresses>> aresLookup(ares_channel channel, Deadline deadline, const std::vector<int>& families,
                                          const std::string& name) {
  // The outcomes outlive the channel: destroying it may still call back into them.
  std::vector<Outcome> outs(families.size());
  // Each query holds a pointer into outs, so the vector must not grow from here on.
  for (std::size_t i = 0; i < families.size(); ++i) {
    ares_addrinfo_hints hints{};
    hints.ai_family = families[i];
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, onAddresses, &outs[i]);
  }
  auto pending = [&] { return std::any_of(outs.begin(), outs.end(), [](const Outcome& o) { return !o.done; }); };
  std::optional<Error> failure;
  while (pending()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      // Only sockets with something to wait for are packed into fds; with none, poll merely
      // sleeps.
      if (events) fds[count++] = pollfd{socks[i], events, 0};
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    timeval max{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    timeval tv{};
    // Picks the sooner of c-ares's own next time-out and the time left, so a retry need not wait
    // for the deadline.
    timeval* t = ares_timeout(channel, &max, &tv);
    // Rounded up: 400 microseconds give (400 + 999) / 1000 = 1 ms, where rounding down would give
    // 0 and make the loop spin.
    int waitMs = static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
    int r = ::poll(fds, count, waitMs);
    if (r < 0 && errno != EINTR) {
      failure = Error(fmt::format("lookup {}: poll: {}", name, std::strerror(errno)));
      break;
    }
    for (nfds_t i = 0; r > 0 && i < count; ++i) {
      bool readable = fds[i].revents & (POLLIN | POLLHUP | POLLERR);
      bool writable = fds[i].revents & (POLLOUT | POLLERR);
      if (readable || writable) {
        ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
      }
    }
    // Also lets c-ares act on its own time-outs and retries.
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  // Taken before ares_destroy, which calls back for open queries and so marks them done; without
  // this copy a time-out would be reported as a destroyed channel.
  std::vector<bool> finished;
  for (const auto& o : outs) finished.push_back(o.done);
  ares_destroy(channel);

  // Errors name the host as the caller knows it, without the dot of an absolute query.
  std::string shown = name;
  // "example.com." becomes "example.com", while the root name "." stays whole.
  if (shown.size() > 1 && shown.back() == '.') shown.pop_back();
  std::vector<Result<Addresses>> results;
  for (std::size_t i = 0; i < outs.size(); ++i) {
    if (!finished[i]) {
      results.emplace_back(failure ? *failure : Error(fmt::format("lookup {}: i/o timeout", shown)));
    } else if (outs[i].status != ARES_SUCCESS) {
      results.emplace_back(lookupError(shown, outs[i].status));
    } else if (outs[i].addresses.empty()) {
      // Success without a usable address counts as no such host, so a successful result never
      // holds an empty list.
      results.emplace_back(lookupError(shown, ARES_ENODATA));
    } else {
      results.emplace_back(std::move(outs[i].addresses));
    }
  }
  return results;
}

}  // namespace tvx::linknet
