// The forwarder with real sockets: a local client, the forwarder's listener, and local servers
// standing in for the PCs behind a fake node.
#include "linknet/forwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/sync.h"
#include "core/text.h"
#include "support/fake_node.h"
#include "support/free_address.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using testing::FakeNode;

// A server on a free loopback port; each connection gets `handle` on a thread of its own.
class TestServer {
 public:
  explicit TestServer(std::function<void(Socket&)> handle) : handle_(std::move(handle)) {
    auto l = listenTcp("127.0.0.1:0");
    if (!l.ok()) throw std::runtime_error(l.error().text());
    listener_ = std::move(l).value();
    address = fmt::format("127.0.0.1:{}", localPort(listener_));
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener_.fd(), nullptr, nullptr);
        if (fd < 0) return;
        accepted++;
        std::lock_guard lock(mu_);
        conns_.emplace_back([this, fd] {
          Socket s(fd);
          handle_(s);
          ended++;
        });
      }
    });
  }
  ~TestServer() {
    listener_.shutdownBoth();
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
  }
  std::string address;
  std::atomic<int> accepted{0};
  std::atomic<int> ended{0};

 private:
  std::function<void(Socket&)> handle_;
  Socket listener_;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

void echo(Socket& s) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    long n = s.read(buf.data(), buf.size());
    if (n <= 0 || !s.writeAll(buf.data(), static_cast<std::size_t>(n))) return;
  }
}

// Says its name, then echoes.
std::function<void(Socket&)> named(std::string name) {
  return [name](Socket& s) {
    if (s.writeAll(name + "\n")) echo(s);
  };
}

Socket connectTo(const std::string& address) {
  std::string host;
  int port = 0;
  splitHostPort(address, host, port);
  auto s = dialTcp(host, port, std::chrono::steady_clock::now() + 5s);
  if (!s.ok()) throw std::runtime_error(s.error().text());
  s->setReadTimeout(10s);  // a hang fails the test instead of stalling it
  return std::move(s).value();
}

std::string readLine(Socket& s) {
  std::string out;
  char c;
  while (s.read(&c, 1) == 1 && c != '\n') out += c;
  return out;
}

// True when the peer ended the stream (end of stream or a reset), false on a time-out.
bool endsWithin(Socket& s, std::chrono::milliseconds limit) {
  pollfd pfd{s.fd(), POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[4096];
  for (;;) {
    long n = ::recv(s.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN;
  }
}

class ForwarderTest : public ::testing::Test {
 protected:
  void log(const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
  std::unique_ptr<Forwarder> fwd = std::make_unique<Forwarder>(node);
  std::string local = tvx::testing::freeLoopbackAddress();
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(ForwarderTest, CarriesBothDirectionsToThePCsPort) {
  TestServer pc(echo);
  node->route("pc-1", 8765, pc.address);
  ASSERT_TRUE(fwd->Reach(local, 8765, [this](const std::string& l) { log(l); }).ok());
  fwd->SetPC("pc-1");
  Socket c = connectTo(local);
  // Enough bytes to fill every buffer on the way, in a pattern that shows reordering or loss.
  std::string sent(8 << 20, '\0');
  std::mt19937 rng(7);
  for (auto& ch : sent) ch = static_cast<char>(rng());
  std::thread writer([&] { EXPECT_TRUE(c.writeAll(sent)); });
  std::string got(sent.size(), '\0');
  ASSERT_TRUE(c.readFull(got.data(), got.size()));
  writer.join();
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(node->dialed(), std::vector<std::string>{"pc-1:8765"});
  EXPECT_TRUE(logged().empty());
}

TEST_F(ForwarderTest, ThePCIsTrimmedAndLowerCased) {
  fwd->SetPC("  PC-2 \t");
  EXPECT_EQ(fwd->PC(), "pc-2");
  TestServer pc2(named("pc-2"));
  node->route("pc-2", 3389, pc2.address);
  ASSERT_TRUE(fwd->Reach(local, 3389, nullptr).ok());
  Socket c = connectTo(local);
  EXPECT_EQ(readLine(c), "pc-2");
}

TEST_F(ForwarderTest, SwitchingPCsLeavesOpenConnectionsWhereTheyAre) {
  TestServer pc1(named("pc-1")), pc2(named("pc-2"));
  node->route("pc-1", 3389, pc1.address);
  node->route("pc-2", 3389, pc2.address);
  ASSERT_TRUE(fwd->Reach(local, 3389, nullptr).ok());
  fwd->SetPC("pc-1");
  Socket first = connectTo(local);
  ASSERT_EQ(readLine(first), "pc-1");
  fwd->SetPC("pc-2");
  Socket second = connectTo(local);
  EXPECT_EQ(readLine(second), "pc-2");
  ASSERT_TRUE(first.writeAll("still here\n"));
  EXPECT_EQ(readLine(first), "still here");
  EXPECT_EQ(pc1.accepted, 1);
  EXPECT_EQ(pc2.accepted, 1);
}

// The page ports: a client's kept connection to the old PC must not outlive a switch.
TEST_F(ForwarderTest, ASwitchEndsThePagePortsConnectionsToTheOldPCOnly) {
  TestServer pc1(named("pc-1")), pc2(named("pc-2"));
  std::string desktop = tvx::testing::freeLoopbackAddress();
  for (int port : {8765, 3389}) {
    node->route("pc-1", port, pc1.address);
    node->route("pc-2", port, pc2.address);
  }
  ASSERT_TRUE(fwd->Reach(local, 8765, nullptr, Forwarder::OnSwitch::end).ok());
  ASSERT_TRUE(fwd->Reach(desktop, 3389, nullptr).ok());
  fwd->SetPC("pc-1");
  Socket page = connectTo(local);
  Socket session = connectTo(desktop);
  ASSERT_EQ(readLine(page), "pc-1");
  ASSERT_EQ(readLine(session), "pc-1");
  // Choosing the same PC again ends nothing.
  fwd->SetPC(" PC-1 ");
  ASSERT_TRUE(page.writeAll("same pc\n"));
  EXPECT_EQ(readLine(page), "same pc");

  fwd->SetPC("pc-2");
  EXPECT_TRUE(endsWithin(page, 5s)) << "the page connection to pc-1 ended";
  Socket next = connectTo(local);
  EXPECT_EQ(readLine(next), "pc-2");
  ASSERT_TRUE(session.writeAll("desktop stays\n"));
  EXPECT_EQ(readLine(session), "desktop stays") << "a desktop session keeps its PC";
  // The switch ended only what led to the old PC.
  ASSERT_TRUE(next.writeAll("still pc-2\n"));
  EXPECT_EQ(readLine(next), "still pc-2");
}

// A switch while the connection to the old PC is still being opened: it must not join late.
TEST_F(ForwarderTest, AConnectionBeingOpenedToTheOldPCIsDroppedAfterASwitch) {
  TestServer pc1(named("pc-1"));
  Event release;
  std::atomic<bool> dialing{false};
  node->onDial([&](const std::string&, int, Deadline deadline) -> Result<Socket> {
    dialing = true;
    release.wait(5s);
    std::string host;
    int port = 0;
    splitHostPort(pc1.address, host, port);
    return dialTcp(host, port, deadline);
  });
  ASSERT_TRUE(fwd->Reach(local, 8765, nullptr, Forwarder::OnSwitch::end).ok());
  fwd->SetPC("pc-1");
  Socket c = connectTo(local);
  for (int i = 0; i < 500 && !dialing; i++) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(dialing);
  fwd->SetPC("pc-2");
  release.set();
  EXPECT_TRUE(endsWithin(c, 5s));
}

TEST_F(ForwarderTest, WhenThePCClosesTheLocalClientIsClosed) {
  // The PC reads one line and hangs up while the client keeps sending.
  TestServer pc([](Socket& s) { (void)readLine(s); });
  node->route("pc-1", 8765, pc.address);
  ASSERT_TRUE(fwd->Reach(local, 8765, nullptr).ok());
  fwd->SetPC("pc-1");
  Socket c = connectTo(local);
  std::atomic<bool> stop{false};
  ASSERT_TRUE(c.writeAll("hello\n"));
  std::thread sender([&] {
    std::string chunk(4096, 'x');
    while (!stop && c.writeAll(chunk)) {
    }
  });
  EXPECT_TRUE(endsWithin(c, 10s));
  stop = true;
  c.shutdownBoth();
  sender.join();
}

TEST_F(ForwarderTest, WhenTheLocalClientClosesThePCConnectionIsClosed) {
  Event ended;
  TestServer pc([&](Socket& s) {
    char buf[256];
    while (s.read(buf, sizeof buf) > 0) {
    }
    ended.set();
  });
  node->route("pc-1", 3389, pc.address);
  ASSERT_TRUE(fwd->Reach(local, 3389, nullptr).ok());
  fwd->SetPC("pc-1");
  {
    Socket c = connectTo(local);
    ASSERT_TRUE(c.writeAll("some bytes"));
  }
  EXPECT_TRUE(ended.wait(10s));
}

TEST_F(ForwarderTest, HalfClosingIsClosing) {
  // The client stops sending but waits for an answer that the PC would give only later.
  Event answered;
  TestServer pc([&](Socket& s) {
    char buf[16];
    if (s.read(buf, sizeof buf) <= 0) return;
    std::this_thread::sleep_for(200ms);
    if (s.writeAll("late answer")) answered.set();
  });
  node->route("pc-1", 8765, pc.address);
  ASSERT_TRUE(fwd->Reach(local, 8765, nullptr).ok());
  fwd->SetPC("pc-1");
  Socket c = connectTo(local);
  ASSERT_TRUE(c.writeAll("question"));
  ::shutdown(c.fd(), SHUT_WR);
  char buf[32];
  EXPECT_LE(c.read(buf, sizeof buf), 0);
}

TEST_F(ForwarderTest, BeforeAnyPCIsChosenAConnectionIsClosedAtOnce) {
  ASSERT_TRUE(fwd->Reach(local, 8765, [this](const std::string& l) { log(l); }).ok());
  Socket c = connectTo(local);
  EXPECT_TRUE(endsWithin(c, 10s));
  EXPECT_EQ(node->dials, 0);
  EXPECT_TRUE(logged().empty());
}

TEST_F(ForwarderTest, AnUnreachablePCIsLoggedOnceAndTheClientClosed) {
  ASSERT_TRUE(fwd->Reach(local, 8765, [this](const std::string& l) { log(l); }).ok());
  fwd->SetPC("pc-2");
  Socket c = connectTo(local);
  EXPECT_TRUE(endsWithin(c, 10s));
  // The listener goes on serving after a failed connection.
  Socket again = connectTo(local);
  EXPECT_TRUE(endsWithin(again, 10s));
  fwd.reset();
  EXPECT_EQ(logged(), (std::vector<std::string>{"pc-2:8765 not reached: dial pc-2:8765: no route to host",
                                                "pc-2:8765 not reached: dial pc-2:8765: no route to host"}));
}

// At quit the node closes while the page or the desktop client may still connect: no failure.
TEST_F(ForwarderTest, AClosedNodeAtQuitIsNotLoggedAsAnUnreachablePC) {
  node->onDial([](const std::string&, int, Deadline) -> Result<Socket> { return Error(ErrNodeClosed); });
  ASSERT_TRUE(fwd->Reach(local, 3389, [this](const std::string& l) { log(l); }).ok());
  fwd->SetPC("studio-pc");
  Socket c = connectTo(local);
  EXPECT_TRUE(endsWithin(c, 10s)) << "the client is closed all the same";
  fwd.reset();
  EXPECT_TRUE(logged().empty()) << logged()[0];
}

TEST_F(ForwarderTest, TheDialIsGivenThirtySeconds) {
  std::atomic<long long> givenMs{0};
  node->onDial([&](const std::string&, int, Deadline d) -> Result<Socket> {
    givenMs = std::chrono::duration_cast<std::chrono::milliseconds>(d - std::chrono::steady_clock::now()).count();
    return Error("dial tcp 100.64.0.2:8765: i/o timeout");
  });
  ASSERT_TRUE(fwd->Reach(local, 8765, [this](const std::string& l) { log(l); }).ok());
  fwd->SetPC("pc-2");
  Socket c = connectTo(local);
  EXPECT_TRUE(endsWithin(c, 10s));
  fwd.reset();
  EXPECT_GT(givenMs, 29000);
  EXPECT_LE(givenMs, 30000);
  EXPECT_EQ(logged(), std::vector<std::string>{"pc-2:8765 not reached: dial tcp 100.64.0.2:8765: i/o timeout"});
}

TEST_F(ForwarderTest, AListenerThatCannotOpenIsReportedAndNotServed) {
  ASSERT_TRUE(fwd->Reach(local, 8765, nullptr).ok());
  Forwarder other(node);
  auto st = other.Reach(local, 8766, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(toLower(st.error().text()).find("address already in use"), std::string::npos) << st.error().text();
  EXPECT_FALSE(other.Reach("not an address", 8765, nullptr).ok());
}

TEST_F(ForwarderTest, EachListenerKeepsItsOwnPort) {
  TestServer page(named("page")), desk(named("desktop"));
  node->route("pc-1", 8765, page.address);
  node->route("pc-1", 3389, desk.address);
  std::string local2 = tvx::testing::freeLoopbackAddress();
  ASSERT_TRUE(fwd->Reach(local, 8765, nullptr).ok());
  ASSERT_TRUE(fwd->Reach(local2, 3389, nullptr).ok());
  fwd->SetPC("pc-1");
  Socket a = connectTo(local), b = connectTo(local2);
  EXPECT_EQ(readLine(a), "page");
  EXPECT_EQ(readLine(b), "desktop");
}

TEST_F(ForwarderTest, ManyConnectionsAtOnceStayApart) {
  TestServer pc(echo);
  node->route("pc-1", 8765, pc.address);
  ASSERT_TRUE(fwd->Reach(local, 8765, nullptr).ok());
  fwd->SetPC("pc-1");
  std::vector<Socket> conns;
  for (int i = 0; i < 64; i++) conns.push_back(connectTo(local));
  for (int i = 0; i < 64; i++) ASSERT_TRUE(conns[i].writeAll(fmt::format("conn {}\n", i)));
  for (int i = 0; i < 64; i++) EXPECT_EQ(readLine(conns[i]), fmt::format("conn {}", i));
}

TEST_F(ForwarderTest, EndingTheForwarderEndsItsConnections) {
  TestServer pc(echo);
  node->route("pc-1", 8765, pc.address);
  ASSERT_TRUE(fwd->Reach(local, 8765, nullptr).ok());
  fwd->SetPC("pc-1");
  Socket c = connectTo(local);
  ASSERT_TRUE(c.writeAll("ping\n"));
  ASSERT_EQ(readLine(c), "ping");
  fwd.reset();
  EXPECT_TRUE(endsWithin(c, 10s));
  // The listener is gone with it, so its port is free again.
  EXPECT_TRUE(listenTcp(local).ok());
}

// Connects a socket made beforehand, so connecting needs no descriptor.
bool connectMade(Socket& s, const std::string& address) {
  std::string host;
  int port = 0;
  splitHostPort(address, host, port);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  return ::connect(s.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

TEST_F(ForwarderTest, RunningOutOfDescriptorsOnlyDelaysAConnection) {
  TestServer pc(echo);
  std::string pcHost;
  int pcPort = 0;
  splitHostPort(pc.address, pcHost, pcPort);
  // Every descriptor the test needs is made before the shortage: the connections to the PC, which
  // the node hands out, and the clients' sockets.
  // Owned by the dial function, which stays installed after this test's locals are gone.
  struct Ready {
    std::mutex mu;
    std::vector<Socket> conns;
  };
  auto ready = std::make_shared<Ready>();
  for (int i = 0; i < 2; i++)
    ready->conns.push_back(dialTcp(pcHost, pcPort, std::chrono::steady_clock::now() + 5s).value());
  node->onDial([ready](const std::string&, int, Deadline) -> Result<Socket> {
    std::lock_guard lock(ready->mu);
    if (ready->conns.empty()) return Error("no connection left");
    Socket s = std::move(ready->conns.back());
    ready->conns.pop_back();
    return s;
  });
  Socket first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(fwd->Reach(local, 8765, [this](const std::string& l) { log(l); }).ok());
  fwd->SetPC("pc-1");
  std::this_thread::sleep_for(100ms);  // the listener is waiting in accept, holding one number
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  // The first client gets the number the waiting accept holds; the accept after it finds none.
  bool connected = connectMade(first, local) && connectMade(second, local);
  bool firstCarried = false;
  if (connected) {
    // Without descriptors for a splice pipe, the first goes through a buffer.
    first.setReadTimeout(10s);
    firstCarried = first.writeAll("short\n") && readLine(first) == "short";
  }
  std::this_thread::sleep_for(100ms);  // the listener keeps meeting the shortage meanwhile
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  for (int fd : filler) ::close(fd);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(firstCarried);
  second.setReadTimeout(10s);
  ASSERT_TRUE(second.writeAll("after the shortage\n"));
  EXPECT_EQ(readLine(second), "after the shortage");
  EXPECT_TRUE(logged().empty());
}

TEST(Pipe, EndsBothWhenEitherEnds) {
  for (bool firstEnds : {true, false}) {
    auto l = listenTcp("127.0.0.1:0");
    ASSERT_TRUE(l.ok());
    int port = localPort(*l);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Two connected pairs: x1-x2 and y1-y2; the pipe joins x2 with y2.
    auto x1 = dialTcp("127.0.0.1", port, deadline);
    Socket x2(::accept(l->fd(), nullptr, nullptr));
    auto y1 = dialTcp("127.0.0.1", port, deadline);
    Socket y2(::accept(l->fd(), nullptr, nullptr));
    ASSERT_TRUE(x1.ok() && y1.ok() && x2.valid() && y2.valid());
    x1->setReadTimeout(10s);
    y1->setReadTimeout(10s);
    std::thread joined([&] { Forwarder::pipe(std::move(x2), std::move(y2)); });
    ASSERT_TRUE(x1->writeAll("to y\n"));
    EXPECT_EQ(readLine(*y1), "to y");
    ASSERT_TRUE(y1->writeAll("to x\n"));
    EXPECT_EQ(readLine(*x1), "to x");
    if (firstEnds) {
      x1->close();
      EXPECT_TRUE(endsWithin(*y1, 10s));
    } else {
      y1->close();
      EXPECT_TRUE(endsWithin(*x1, 10s));
    }
    joined.join();
  }
}

}  // namespace
}  // namespace tvx::linknet
