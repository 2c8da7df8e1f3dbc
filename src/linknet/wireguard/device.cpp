#include "linknet/wireguard/device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/format.h>

// lwIP's options header declares its locking functions without C linkage of their own.
extern "C" {
#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/sockets.h"
#include "lwip/tcpip.h"
}
#include "core/task_group.h"
#include "linknet/wireguard/ip_packet.h"

namespace tvx::linknet::wg {

namespace {

using namespace std::chrono_literals;

// Below the usual 1500 by WireGuard's own headers, as wg-quick sets it.
constexpr u16_t tunnelMtu = 1420;
constexpr auto tickEvery = 250ms;

std::atomic<bool> deviceOpen{false};

// lwIP's stack thread starts once per process and runs to its end.
void startStack() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::promise<void> ready;
    tcpip_init([](void* arg) { static_cast<std::promise<void>*>(arg)->set_value(); }, &ready);
    ready.get_future().wait();
  });
}

Now nowBoth() { return Now{Clock::now(), std::chrono::system_clock::now()}; }

// One connection from the app's side (a local socket pair) to the stack's TCP socket, shared
// by its two copying tasks; the last of them to end closes both sockets.
struct Relay {
  int stackFd = -1;
  int localFd = -1;
  // One direction has ended for good, so the other stops too.
  std::atomic<bool> over{false};

  Relay(int stack, int local) : stackFd(stack), localFd(local) {}
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() {
    lwip_close(stackFd);
    ::close(localFd);
  }
  bool ending(const std::stop_token& stop) const { return over.load() || stop.stop_requested(); }
};

}  // namespace

struct Device::Impl {
  DeviceConfig config;
  Ipv4Network network{};
  int udp = -1;
  std::uint8_t hubSource[6] = {};
  netif nif{};
  bool nifAdded = false;

  std::mutex mu;  // the tunnel; never held while calling into the stack
  Tunnel tunnel;

  std::atomic<bool> stopping{false};
  // The relays' copying tasks; a close stops and joins them before the interface goes.
  TaskGroup relays;
  std::jthread worker;

  explicit Impl(const DeviceConfig& c) : config(c), tunnel(c.tunnel) {}

  void sendAll(TunnelOutput& out) {
    for (const auto& d : out.datagrams) {
      // A full socket buffer loses the datagram; TCP inside sends it again.
      (void)::send(udp, d.data(), d.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
  }

  void inject(TunnelOutput& out) {
    for (const auto& p : out.packets) {
      auto len = ipv4Length(p);
      // Only what the hub routes may come from the hub: anything else is no packet of the office.
      if (!len || !network.contains(ipv4Source(p))) continue;
      pbuf* buf = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(*len), PBUF_RAM);
      if (!buf) continue;
      pbuf_take(buf, p.data(), static_cast<u16_t>(*len));
      if (nif.input(buf, &nif) != ERR_OK) pbuf_free(buf);
    }
  }

  // Called on the stack's thread for every packet it sends out of the tunnel.
  static err_t output(netif* n, pbuf* p, const ip4_addr_t*) {
    auto* self = static_cast<Impl*>(n->state);
    std::vector<std::uint8_t> packet(p->tot_len);
    pbuf_copy_partial(p, packet.data(), p->tot_len, 0);
    TunnelOutput out;
    {
      std::lock_guard lock(self->mu);
      self->tunnel.send(packet, nowBoth(), out);
    }
    self->sendAll(out);
    return ERR_OK;
  }

  static err_t initNetif(netif* n) {
    n->name[0] = 'w';
    n->name[1] = 'g';
    n->mtu = tunnelMtu;
    n->output = output;
    return ERR_OK;
  }

  void run(const std::stop_token& stop) {
    std::vector<std::uint8_t> buf(65536);
    auto nextTick = Clock::now();
    while (!stop.stop_requested()) {
      pollfd p{udp, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(tickEvery.count()));
      if (r > 0 && (p.revents & POLLIN)) {
        // Drains what is there, so a burst does not wait for a tick each.
        for (int i = 0; i < 256; i++) {
          ssize_t n = ::recv(udp, buf.data(), buf.size(), MSG_DONTWAIT);
          if (n < 0) break;
          TunnelOutput out;
          {
            std::lock_guard lock(mu);
            tunnel.receive(Bytes(buf.data(), static_cast<std::size_t>(n)), hubSource, nowBoth(), out);
          }
          sendAll(out);
          inject(out);
        }
      }
      if (Clock::now() >= nextTick) {
        TunnelOutput out;
        {
          std::lock_guard lock(mu);
          tunnel.tick(nowBoth(), out);
        }
        sendAll(out);
        nextTick = Clock::now() + tickEvery;
      }
    }
  }
};

namespace {

// The app's bytes into the tunnel. The stack's calls come back every 250 ms, so a stop is seen.
void copyUp(Relay& r, const std::stop_token& stop) {
  std::vector<char> buf(64 * 1024);
  while (!r.ending(stop)) {
    pollfd p{r.localFd, POLLIN, 0};
    if (::poll(&p, 1, 250) <= 0) continue;
    ssize_t n = ::recv(r.localFd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n && !r.ending(stop);) {
      ssize_t w = lwip_send(r.stackFd, buf.data() + off, static_cast<std::size_t>(n - off), 0);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (w <= 0) {
        r.over = true;
        break;
      }
      off += w;
    }
  }
  lwip_shutdown(r.stackFd, SHUT_WR);
}

// The tunnel's bytes to the app.
void copyDown(Relay& r, const std::stop_token& stop) {
  // An app that reads nothing would hold the send below for ever: a stop shuts the app's side, so
  // the send fails at once.
  std::stop_callback unblock(stop, [&r] { ::shutdown(r.localFd, SHUT_RDWR); });
  std::vector<char> buf(64 * 1024);
  while (!r.ending(stop)) {
    ssize_t n = lwip_recv(r.stackFd, buf.data(), buf.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::send(r.localFd, buf.data() + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        r.over = true;
        break;
      }
      off += w;
    }
  }
  ::shutdown(r.localFd, SHUT_WR);
}

std::string errnoText(int e) { return std::strerror(e); }

// One connect of a non-blocking stack socket, waited for in short steps so a device closed
// meanwhile ends the wait too: 0, its error, or ETIMEDOUT at the deadline.
int connectOnce(int fd, const sockaddr_in& to, Deadline deadline, const std::atomic<bool>& stopping) {
  if (lwip_connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  while (!stopping.load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    if (lwip_poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 250))) > 0) {
      int soErr = 0;
      socklen_t len = sizeof soErr;
      lwip_getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      return soErr;
    }
  }
  return ETIMEDOUT;
}

}  // namespace

Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Device::~Device() { close(); }

Result<std::unique_ptr<Device>> Device::open(const DeviceConfig& c) {
  auto network = parseIpv4Network(c.tunnelNetwork);
  auto address = parseIpv4(c.tunnelAddress);
  std::string hubHost;
  int hubPort = 0;
  if (!network || !address || !splitHostPort(c.hubEndpoint, hubHost, hubPort) || hubPort <= 0 || hubPort > 65535) {
    return Error("wireguard: the hub gave no usable tunnel address, network or endpoint");
  }
  sockaddr_in hub{};
  hub.sin_family = AF_INET;
  hub.sin_port = htons(static_cast<std::uint16_t>(hubPort));
  if (::inet_pton(AF_INET, hubHost.c_str(), &hub.sin_addr) != 1) {
    return Error("wireguard: the hub's endpoint is not an IPv4 address: " + c.hubEndpoint);
  }
  bool expected = false;
  if (!deviceOpen.compare_exchange_strong(expected, true)) {
    return Error("wireguard: another node's tunnel is open in this process");
  }
  auto impl = std::make_unique<Impl>(c);
  impl->network = *network;
  impl->udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Connected, so the system drops datagrams from anyone but the hub before they reach us.
  if (impl->udp < 0 || ::connect(impl->udp, reinterpret_cast<sockaddr*>(&hub), sizeof hub) != 0) {
    int e = errno;
    if (impl->udp >= 0) ::close(impl->udp);
    deviceOpen = false;
    return Error("wireguard: cannot open the UDP socket to the hub: " + errnoText(e));
  }
  std::memcpy(impl->hubSource, &hub.sin_addr, 4);
  std::memcpy(impl->hubSource + 4, &hub.sin_port, 2);

  startStack();
  ip4_addr_t ip, mask, gw;
  ip4_addr_set_u32(&ip, htonl(*address));
  ip4_addr_set_u32(&mask, htonl(network->mask));
  ip4_addr_set_zero(&gw);
  LOCK_TCPIP_CORE();
  bool added = netif_add(&impl->nif, &ip, &mask, &gw, impl.get(), Impl::initNetif, tcpip_input) != nullptr;
  if (added) {
    // Every destination goes through the tunnel: the hub decides what it reaches.
    netif_set_default(&impl->nif);
    netif_set_up(&impl->nif);
    netif_set_link_up(&impl->nif);
  }
  UNLOCK_TCPIP_CORE();
  if (!added) {
    ::close(impl->udp);
    deviceOpen = false;
    return Error("wireguard: the TCP/IP stack refused the tunnel interface");
  }
  impl->nifAdded = true;
  Impl* raw = impl.get();
  try {
    impl->worker = std::jthread([raw](std::stop_token stop) { raw->run(stop); });
  } catch (const std::system_error&) {
    LOCK_TCPIP_CORE();
    netif_remove(&impl->nif);
    UNLOCK_TCPIP_CORE();
    ::close(impl->udp);
    deviceOpen = false;
    return Error("wireguard: no thread to be had for the tunnel");
  }
  return std::unique_ptr<Device>(new Device(std::move(impl)));
}

Result<Socket> Device::dial(const std::string& ip, int port, Deadline deadline) {
  if (!impl_ || impl_->stopping.load()) return Error(ErrTunnelClosed);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) {
    return Error(fmt::format("dial {}:{}: not an IPv4 address in the tunnel", ip, port));
  }
  int fd = -1;
  int err = ETIMEDOUT;
  // The stack gives up on a connection after a few unanswered SYNs, well before a caller's
  // deadline may end (a hub away for a moment); the attempt begins again until it does.
  for (;;) {
    fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return Error("dial: the TCP/IP stack has no socket left");
    lwip_fcntl(fd, F_SETFL, O_NONBLOCK);
    err = connectOnce(fd, to, deadline, impl_->stopping);
    if (err != ECONNABORTED || impl_->stopping.load()) break;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Clock::duration::zero()) {
      err = ETIMEDOUT;
      break;
    }
    lwip_close(fd);
    std::this_thread::sleep_for(std::min<Clock::duration>(left, tickEvery));
  }
  if (err != 0) {
    lwip_close(fd);
    if (impl_->stopping.load()) return Error(ErrTunnelClosed);
    if (err == ETIMEDOUT) return Error(fmt::format("dial {}:{}: no answer through the tunnel in time", ip, port));
    return Error(fmt::format("dial {}:{}: {}", ip, port, errnoText(err)));
  }
  lwip_fcntl(fd, F_SETFL, 0);
  // Blocking calls that come back often, so a closing relay notices.
  timeval tv{0, 250000};
  lwip_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  lwip_setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  lwip_setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    int e = errno;
    lwip_close(fd);
    return Error("dial: cannot make a local socket pair: " + errnoText(e));
  }
  auto relay = std::make_shared<Relay>(fd, pair[1]);
  Socket local(pair[0]);
  // A group that a close has begun to stop refuses new tasks, so no relay outlives the close.
  auto refused = [&] {
    return impl_->stopping.load() ? Error(ErrTunnelClosed) : Error("dial: no thread to be had for the connection");
  };
  if (!impl_->relays.start([relay](std::stop_token stop) { copyDown(*relay, stop); })) {
    return refused();
  }
  if (!impl_->relays.start([relay](std::stop_token stop) { copyUp(*relay, stop); })) {
    // The other direction sees the app's side shut and ends by itself.
    relay->over = true;
    ::shutdown(relay->localFd, SHUT_RDWR);
    return refused();
  }
  return local;
}

std::optional<Clock::time_point> Device::lastHandshake() {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->mu);
  return impl_->tunnel.lastHandshake();
}

void Device::close() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  impl_->relays.stopAll();
  impl_->worker.request_stop();
  if (impl_->worker.joinable()) impl_->worker.join();
  if (impl_->nifAdded) {
    LOCK_TCPIP_CORE();
    netif_remove(&impl_->nif);
    UNLOCK_TCPIP_CORE();
  }
  ::close(impl_->udp);
  deviceOpen = false;
}

}  // namespace tvx::linknet::wg
