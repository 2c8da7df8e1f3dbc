// A device closed while a dial waits for the hub, against a hub that never answers: the dial
// ends at once with the closed identity, not with a time-out, and so does every dial after it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "linknet/node.h"
#include "linknet/wireguard/device.h"
#include "linknet/wireguard/messages.h"
#include "linknet/wireguard/node_tunnel.h"
#include "support/temp_dir.h"

namespace tvx::linknet::wg {
namespace {

using namespace std::chrono_literals;

// A UDP socket on loopback that takes the device's datagrams and answers none.
class SilentHub {
 public:
  SilentHub() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("no loopback UDP socket");
    }
    endpoint_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~SilentHub() { ::close(fd_); }
  const std::string& endpoint() const { return endpoint_; }
  // The type of the next datagram that arrives within `limit`.
  MessageType next(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return MessageType::none;
    std::vector<std::uint8_t> buf(2048);
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return MessageType::none;
    buf.resize(static_cast<std::size_t>(n));
    return classify(buf);
  }

 private:
  int fd_ = -1;
  std::string endpoint_;
};

// A dial on a task of its own, so the test can close what it waits on.
std::future<Result<Socket>> dialLater(std::function<Result<Socket>()> dial) {
  return std::async(std::launch::async, std::move(dial));
}

TEST(WireGuardDeviceClose, ADialCutShortByACloseAndEveryLaterOneSayTheTunnelIsClosed) {
  SilentHub hub;
  DeviceConfig c;
  c.tunnel = TunnelConfig{generateKeyPair(), generateKeyPair().publicKey, {}, {}};
  c.hubEndpoint = hub.endpoint();
  c.tunnelAddress = "10.77.0.5";
  c.tunnelNetwork = "10.77.0.0/24";
  auto device = Device::open(c);
  ASSERT_TRUE(device) << device.error().text();

  auto pending = dialLater([&] { return (*device)->dial("10.77.0.1", 8765, std::chrono::steady_clock::now() + 60s); });
  // The dial is waiting on the tunnel: its handshake went to the hub.
  ASSERT_EQ(hub.next(10s), MessageType::initiation);
  (*device)->close();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the close ends the wait, not the 60 s deadline";
  auto cut = pending.get();
  ASSERT_FALSE(cut);
  EXPECT_TRUE(isError(cut.error(), ErrTunnelClosed)) << cut.error().text();

  auto after = (*device)->dial("10.77.0.1", 8765, std::chrono::steady_clock::now() + 60s);
  ASSERT_FALSE(after);
  EXPECT_TRUE(isError(after.error(), ErrTunnelClosed)) << after.error().text();
}

TEST(WireGuardDeviceClose, TheNodesTunnelAnswersAClosedNodeByTheNodesOwnIdentity) {
  SilentHub hub;
  testing::TempDir dir{"tvx-wg-close"};
  NodeTunnel tunnel(dir.path);
  coord::Identity id;
  id.wgPrivateKey = keyToBase64(generateKeyPair().privateKey);
  id.hubPublicKey = keyToBase64(generateKeyPair().publicKey);
  id.hubEndpoint = hub.endpoint();
  id.tunnelAddress = "10.77.0.5";
  id.tunnelNetwork = "10.77.0.0/24";
  ASSERT_TRUE(tunnel.up(id));

  auto pending = dialLater([&] { return tunnel.dial("10.77.0.1", 3389, std::chrono::steady_clock::now() + 60s); });
  ASSERT_EQ(hub.next(10s), MessageType::initiation);
  tunnel.close();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto cut = pending.get();
  ASSERT_FALSE(cut);
  EXPECT_TRUE(isError(cut.error(), ErrNodeClosed)) << cut.error().text();
  EXPECT_TRUE(isError(cut.error(), ErrTunnelClosed)) << cut.error().text();

  auto after = tunnel.dial("10.77.0.1", 3389, std::chrono::steady_clock::now() + 60s);
  ASSERT_FALSE(after);
  EXPECT_TRUE(isError(after.error(), ErrNodeClosed)) << after.error().text();
  // Closed for good: it opens no device again.
  auto again = tunnel.up(id);
  ASSERT_FALSE(again);
  EXPECT_TRUE(isError(again.error(), ErrNodeClosed));
}

}  // namespace
}  // namespace tvx::linknet::wg
