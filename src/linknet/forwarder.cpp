#include "linknet/forwarder.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "core/thread_cache.h"
#include "platform/splice_relay.h"

namespace tvx::linknet {

namespace {

constexpr auto dialLimit = std::chrono::seconds(30);
void setNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Accept failures that concern one connection only, or a passing shortage, leave the
// listener serving.
bool acceptGoesOn(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

bool shortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

struct Forwarder::State {
  std::shared_ptr<Node> node;

  mutable std::mutex mu;  // guards pc
  std::string pc;

  // The PC a live socket leads to, and whether a switch of PC ends it.
  struct Joined {
    std::string pc;
    bool endsOnSwitch = false;
  };

  // What the destructor and a switch of PC have to stop: the listeners, and the sockets of live
  // connections. Taken before mu when both are held.
  std::mutex live;
  std::condition_variable idle;
  bool closing = false;
  int tasks = 0;
  std::vector<int> listeners;
  std::vector<std::jthread> listenerTasks;
  std::map<int, Joined> open;

  // False when the socket must not be joined: the forwarder is closing, or the PC was switched
  // while its connection was being opened.
  bool track(int fd, const Joined& j) {
    std::lock_guard lock(live);
    if (closing) return false;
    if (j.endsOnSwitch) {
      std::lock_guard current(mu);
      if (pc != j.pc) return false;
    }
    open[fd] = j;
    return true;
  }
  void untrack(int fd) {
    std::lock_guard lock(live);
    open.erase(fd);
  }
  // Shutting a socket down wakes its pair's thread, which then closes both sides.
  void endOthers(const std::string& current) {
    std::lock_guard lock(live);
    for (const auto& [fd, j] : open) {
      if (j.endsOnSwitch && j.pc != current) ::shutdown(fd, SHUT_RDWR);
    }
  }
};

namespace {

// Joins a and b; when `st` is given, the destructor (and, for `j.endsOnSwitch`, a switch of PC)
// can end the pair early.
void joinPair(Socket a, Socket b, Forwarder::State* st, const Forwarder::State::Joined& j = {}) {
  if (st) {
    bool ok = st->track(a.fd(), j) && st->track(b.fd(), j);
    if (!ok) {
      st->untrack(a.fd());
      st->untrack(b.fd());
      return;
    }
  }
  // Splicing into a reset socket raises SIGPIPE, which the process ignores from its start.
  platform::relay(a.fd(), b.fd());
  if (st) {
    st->untrack(b.fd());
    st->untrack(a.fd());
  }
  b.close();
  a.close();
}

// Browsers open connections in bursts and close them soon; a few threads kept waiting spare
// each new connection the start of a thread.
ThreadCache& connectionThreads() {
  static ThreadCache* cache = new ThreadCache(32, std::chrono::seconds(60));
  return *cache;
}

void serveConnection(const std::shared_ptr<Forwarder::State>& st, Socket conn, int pcPort, bool endsOnSwitch,
                     const std::function<void(const std::string&)>& log) {
  std::string pc;
  {
    std::lock_guard lock(st->mu);
    pc = st->pc;
  }
  if (pc.empty()) return;
  auto peer = st->node->dial(pc, pcPort, std::chrono::steady_clock::now() + dialLimit);
  if (!peer.ok()) {
    // The node closes first at quit while the page may still be loading.
    if (log && !isError(peer.error(), ErrNodeClosed)) log(fmt::format("{}:{} not reached: {}", pc, pcPort, peer.error().text()));
    return;
  }
  joinPair(std::move(conn), std::move(peer).value(), st.get(), Forwarder::State::Joined{pc, endsOnSwitch});
}

void serveListener(std::shared_ptr<Forwarder::State> st, int lfd, int pcPort, bool endsOnSwitch,
                   std::function<void(const std::string&)> log) {
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      {
        std::lock_guard lock(st->live);
        if (st->closing) return;
      }
      if (!acceptGoesOn(err)) return;
      if (shortage(err)) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
      }
      continue;
    }
    pause = std::chrono::milliseconds(5);
    setNoDelay(fd);
    Socket conn(fd);
    {
      std::lock_guard lock(st->live);
      if (st->closing) return;
      st->tasks++;
    }
    // A shared_ptr carries the connection, since the task must be copyable.
    auto held = std::make_shared<Socket>(std::move(conn));
    bool started = connectionThreads().run([st, held, pcPort, endsOnSwitch, log] {
      serveConnection(st, std::move(*held), pcPort, endsOnSwitch, log);
      std::lock_guard lock(st->live);
      if (--st->tasks == 0) st->idle.notify_all();
    });
    if (!started) {
      // No thread to be had: this connection is dropped, the listener goes on.
      held->close();
      std::lock_guard lock(st->live);
      if (--st->tasks == 0) st->idle.notify_all();
    }
  }
}

}  // namespace

Forwarder::Forwarder(std::shared_ptr<Node> node) : st_(std::make_shared<State>()) { st_->node = std::move(node); }

Forwarder::~Forwarder() {
  std::vector<std::jthread> listenerTasks;
  {
    std::lock_guard lock(st_->live);
    st_->closing = true;
    for (int fd : st_->listeners) ::shutdown(fd, SHUT_RDWR);
    for (const auto& [fd, j] : st_->open) ::shutdown(fd, SHUT_RDWR);
    listenerTasks.swap(st_->listenerTasks);
  }
  for (auto& t : listenerTasks) t.join();
  std::unique_lock lock(st_->live);
  st_->idle.wait(lock, [&] { return st_->tasks == 0; });
  for (int fd : st_->listeners) ::close(fd);
  st_->listeners.clear();
}

void Forwarder::SetPC(const std::string& name) {
  std::string pc = toLower(trimSpace(name));
  {
    std::lock_guard lock(st_->mu);
    st_->pc = pc;
  }
  st_->endOthers(pc);
}

std::string Forwarder::PC() const {
  std::lock_guard lock(st_->mu);
  return st_->pc;
}

tvx::Status Forwarder::Reach(const std::string& localAddress, int pcPort, std::function<void(const std::string&)> log,
                             OnSwitch onSwitch) {
  auto l = listenTcp(localAddress);
  if (!l.ok()) return l.error();
  // A peer whose address leads here would make every connection open another.
  if (st_->node) st_->node->keepOff(linknet::localAddress(*l));
  int fd = l->release();
  std::lock_guard lock(st_->live);
  if (st_->closing) {
    ::close(fd);
    return Error("forwarder closed");
  }
  try {
    st_->listenerTasks.emplace_back(serveListener, st_, fd, pcPort, onSwitch == OnSwitch::end, std::move(log));
  } catch (const std::system_error& e) {
    ::close(fd);
    return Error(fmt::format("listen tcp {}: {}", localAddress, e.what()));
  }
  st_->listeners.push_back(fd);
  return {};
}

void Forwarder::pipe(Socket a, Socket b) { joinPair(std::move(a), std::move(b), nullptr); }

}  // namespace tvx::linknet
