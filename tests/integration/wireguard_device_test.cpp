// The node's in-process WireGuard device against wireguard-go: a hub namespace with a
// wireguard-go interface and a PC service on its tunnel address, and a client namespace that
// reaches the hub only over a veth pair. Every namespace is made here, and the device's own UDP
// socket is opened inside the client one, so nothing but the tunnel can lead to the service.
#include "linknet/wireguard/device.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include <httplib.h>

#include "core/close_within.h"
#include "core/files.h"
#include "core/json.h"
#include "platform/process.h"
#include "core/settings.h"
#include "linknet/coordination.h"
#include "linknet/line.h"
#include "linknet/node.h"
#include "linknet/socket.h"
#include "linknet/wireguard/node_tunnel.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;
namespace wg = linknet::wg;
namespace fs = std::filesystem;

std::string selfNetns() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/ns/net", ec).string();
}

// A network namespace held open by a sleeping process of ours.
class Netns {
 public:
  Netns() {
    auto c = process::start(process::Launch{.argv = {"unshare", "-n", "sleep", "600"}});
    if (!c) throw std::runtime_error(c.error().text());
    holder_ = std::move(*c);
    std::string own = selfNetns();
    for (int i = 0; i < 200; i++) {
      std::error_code ec;
      auto ns = fs::read_symlink(path(), ec).string();
      if (!ec && ns != own) return;
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("unshare made no network namespace");
  }
  ~Netns() {
    holder_->signal(SIGKILL);
    holder_->wait();
  }
  std::string pid() const { return std::to_string(holder_->pid()); }
  std::string path() const { return "/proc/" + pid() + "/ns/net"; }

  void run(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"nsenter", "-t", pid(), "-n", "--"});
    auto r = process::run(process::Launch{.argv = argv, .out = process::Output::Capture, .err = process::Output::Capture},
                          20s);
    if (!r || !r->status.success()) {
      throw std::runtime_error(fmt::format("{}: {}", fmt::join(argv, " "), r ? r->err : r.error().text()));
    }
  }
  std::unique_ptr<process::Child> start(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"nsenter", "-t", pid(), "-n", "--"});
    auto c = process::start(process::Launch{.argv = argv, .out = process::Output::Null, .err = process::Output::Null});
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
  }
  // Runs `fn` on a thread of its own that lives in this namespace; what it opens stays there.
  template <typename Fn>
  auto inside(Fn fn) const {
    decltype(fn()) result{};
    std::string failure;
    std::thread t([&] {
      int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        failure = "setns failed";
      } else {
        result = fn();
      }
      if (fd >= 0) ::close(fd);
    });
    t.join();
    if (!failure.empty()) throw std::runtime_error(failure);
    return result;
  }

 private:
  std::unique_ptr<process::Child> holder_;
};

bool canMakeTunnels() {
  return ::geteuid() == 0 && fs::exists("/dev/net/tun") && process::run({.argv = {"wireguard-go", "--version"},
                                                                           .out = process::Output::Null,
                                                                           .err = process::Output::Null})
                                                                .ok() &&
         process::run({.argv = {"wg", "--version"}, .out = process::Output::Null}).ok();
}

std::string readAll(linknet::Socket& s) {
  std::string out;
  char buf[65536];
  for (;;) {
    long n = s.read(buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

class WireGuardDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!canMakeTunnels()) GTEST_SKIP() << "needs root, /dev/net/tun, wireguard-go and wg";
    tag = std::to_string(::getpid() % 100000);
    ifname = "tvxwg" + tag;
    hub.run({"ip", "link", "add", "vh" + tag, "type", "veth", "peer", "name", "vc" + tag});
    hub.run({"ip", "link", "set", "vc" + tag, "netns", client.pid()});
    hub.run({"ip", "address", "add", "192.168.77.1/24", "dev", "vh" + tag});
    hub.run({"ip", "link", "set", "vh" + tag, "up"});
    hub.run({"ip", "link", "set", "lo", "up"});
    client.run({"ip", "address", "add", "192.168.77.2/24", "dev", "vc" + tag});
    client.run({"ip", "link", "set", "vc" + tag, "up"});
    client.run({"ip", "link", "set", "lo", "up"});

    hubKeys = wg::generateKeyPair();
    nodeKeys = wg::generateKeyPair();
    wireguardGo = hub.start({"wireguard-go", "-f", ifname});
    for (int i = 0; i < 200 && !fs::exists("/var/run/wireguard/" + ifname + ".sock"); i++) std::this_thread::sleep_for(25ms);
    std::string keyFile = dir.path + "/hub.key";
    ASSERT_TRUE(files::write(keyFile, wg::keyToBase64(hubKeys.privateKey) + "\n", 0600).ok());
    hub.run({"wg", "set", ifname, "private-key", keyFile, "listen-port", "51820", "peer",
             wg::keyToBase64(nodeKeys.publicKey), "allowed-ips", "10.77.0.2/32"});
    hub.run({"ip", "address", "add", "10.77.0.1/24", "dev", ifname});
    hub.run({"ip", "link", "set", ifname, "up"});

    // The PC's service, on its tunnel address only: a page and a file of random bytes.
    fs::create_directories(dir.path + "/www");
    ASSERT_TRUE(files::write(dir.path + "/www/index.html", "<p id=desktop>studio-pc through the tunnel</p>\n").ok());
    std::mt19937 rng(7);
    bigFile.resize(3 * 1024 * 1024 + 17);
    for (auto& ch : bigFile) ch = static_cast<char>(rng());
    ASSERT_TRUE(files::write(dir.path + "/www/big.bin", bigFile).ok());
    service = hub.start({"/usr/bin/python3", "-m", "http.server", "--bind", "10.77.0.1", "--directory",
                         dir.path + "/www", "8765"});
    bool up = false;
    for (int i = 0; i < 400 && !up; i++) {
      up = hub.inside([] { return linknet::dialTcp("10.77.0.1", 8765, std::chrono::steady_clock::now() + 1s).ok(); });
      if (!up) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(up) << "the PC service did not start";
  }

  void TearDown() override {
    if (device) device->close();
    for (auto* c : {&service, &wireguardGo}) {
      if (*c) {
        (*c)->signal(SIGTERM);
        if (!(*c)->waitFor(5s)) (*c)->signal(SIGKILL);
        (*c)->wait();
      }
    }
  }

  wg::DeviceConfig config(const wg::KeyPair& node, const wg::Key& hubPublic) {
    wg::DeviceConfig c;
    c.tunnel = wg::TunnelConfig{node, hubPublic, {}, std::chrono::seconds(25)};
    c.hubEndpoint = "192.168.77.1:51820";
    c.tunnelAddress = "10.77.0.2";
    c.tunnelNetwork = "10.77.0.0/24";
    return c;
  }

  void openDevice(const wg::DeviceConfig& c) {
    auto d = client.inside([&] { return std::make_optional(wg::Device::open(c)); });
    ASSERT_TRUE(d && d->ok()) << (d ? d->error().text() : "");
    device = std::move(d->value());
  }

  std::string get(const std::string& path, std::chrono::seconds limit = 20s) {
    auto s = device->dial("10.77.0.1", 8765, std::chrono::steady_clock::now() + limit);
    if (!s) return "dial failed: " + s.error().text();
    s->writeAll("GET " + path + " HTTP/1.0\r\nHost: studio-pc\r\n\r\n");
    return readAll(*s);
  }

  testing::TempDir dir{"tvx-wg-device"};
  Netns hub, client;
  std::string tag, ifname, bigFile;
  wg::KeyPair hubKeys, nodeKeys;
  std::unique_ptr<process::Child> wireguardGo, service;
  std::unique_ptr<wg::Device> device;
};

TEST_F(WireGuardDevice, CarriesTcpConnectionsThroughAWireGuardGoPeer) {
  openDevice(config(nodeKeys, hubKeys.publicKey));
  std::string page = get("/");
  EXPECT_NE(page.find("200"), std::string::npos) << page;
  EXPECT_NE(page.find("studio-pc through the tunnel"), std::string::npos) << page;
  EXPECT_TRUE(device->lastHandshake().has_value());

  // Megabytes arrive whole and in order, over several connections at once.
  std::vector<std::string> bodies(3);
  std::vector<std::thread> readers;
  for (auto& b : bodies) readers.emplace_back([&] { b = get("/big.bin", 60s); });
  for (auto& t : readers) t.join();
  for (const auto& b : bodies) {
    auto at = b.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos) << b.substr(0, 200);
    EXPECT_TRUE(b.compare(at + 4, std::string::npos, bigFile) == 0) << "body of " << b.size() - at - 4 << " bytes";
  }

  // The hub saw our key shake hands; the client namespace has no other way to the service.
  bool direct = client.inside([] { return linknet::dialTcp("10.77.0.1", 8765, std::chrono::steady_clock::now() + 2s).ok(); });
  EXPECT_FALSE(direct);
}

TEST_F(WireGuardDevice, AHubThatVanishesMakesDialFailWithinItsDeadline) {
  openDevice(config(nodeKeys, hubKeys.publicKey));
  ASSERT_NE(get("/").find("studio-pc"), std::string::npos);
  wireguardGo->signal(SIGTERM);
  wireguardGo->wait();
  wireguardGo.reset();
  auto started = std::chrono::steady_clock::now();
  auto s = device->dial("10.77.0.1", 8765, started + 3s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text().find("in time"), std::string::npos) << s.error().text();
  EXPECT_GE(took, 3s - 50ms);
  EXPECT_LT(took, 8s) << "the deadline bounds the wait";
}

// The PC keeps sending megabytes to an app that reads none: the relay's task stands in a write to
// the app's side, and closing the device must still end it.
TEST_F(WireGuardDevice, ClosingEndsConnectionsWhoseAppReadsNothing) {
  openDevice(config(nodeKeys, hubKeys.publicKey));
  std::vector<linknet::Socket> unread;
  for (int i = 0; i < 2; i++) {
    auto s = device->dial("10.77.0.1", 8765, std::chrono::steady_clock::now() + 20s);
    ASSERT_TRUE(s.ok()) << s.error().text();
    s->writeAll("GET /big.bin HTTP/1.0\r\nHost: studio-pc\r\n\r\n");
    pollfd p{s->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the answer began to arrive";
    unread.push_back(std::move(*s));
  }
  // Long enough for the local buffers to fill with a 3 MB answer that nobody takes.
  std::this_thread::sleep_for(1s);

  const bool closed = CloseWithin([d = device.get()] { d->close(); }, 10s);
  if (!closed) (void)device.release();  // still closing on its own task: never freed under it
  ASSERT_TRUE(closed) << "the device's close waited on a relay blocked in a write";
  for (auto& s : unread) {
    // The app's side ends: what was buffered, then the end, never a wait for ever.
    pollfd p{s.fd(), POLLIN, 0};
    std::string rest;
    char buf[65536];
    while (::poll(&p, 1, 5000) == 1) {
      long n = s.read(buf, sizeof buf);
      if (n <= 0) break;
      rest.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "the connection ended after " << rest.size() << " bytes";
    EXPECT_LT(rest.size(), bigFile.size()) << "the close cut the answer short";
  }
  EXPECT_FALSE(device->dial("10.77.0.1", 8765, std::chrono::steady_clock::now() + 1s).ok());
}

TEST_F(WireGuardDevice, AKeyTheHubDoesNotKnowGetsNoAnswer) {
  openDevice(config(wg::generateKeyPair(), hubKeys.publicKey));
  auto s = device->dial("10.77.0.1", 8765, std::chrono::steady_clock::now() + 3s);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(device->lastHandshake().has_value());
}

// A hub's coordination server in the hub namespace: it registers a node's WireGuard key with
// wireguard-go and lists the PC at the hub's own tunnel address.
class HubCoordinator {
 public:
  HubCoordinator(const Netns& hub, const std::string& ifname, const std::string& hubKey) : hub_(hub) {
    server_.Post("/node/register", [&, ifname, hubKey](const httplib::Request& q, httplib::Response& a) {
      auto doc = json::parse(q.body);
      std::lock_guard lock(mu_);
      registrations++;
      if (!doc || (*doc)["key"] != "join-key" || !linknet::coord::validWireGuardKey((*doc).value("wg_public_key", ""))) {
        a.status = 403;
        return;
      }
      registeredKey = (*doc)["wg_public_key"];
      hub_.run({"wg", "set", ifname, "peer", registeredKey, "allowed-ips", "10.77.0.2/32"});
      a.set_content(json::dump(json::Json{{"node_id", "n1"}, {"node_secret", "s1"}, {"name", "linux-t.office.mesh."},
                                          {"tunnel_address", "10.77.0.2"}, {"tunnel_network", "10.77.0.0/24"},
                                          {"hub_public_key", hubKey}, {"hub_endpoint", "192.168.77.1:51820"}}),
                    "application/json");
    });
    server_.Get("/node/peers", [&](const httplib::Request& q, httplib::Response& a) {
      std::lock_guard lock(mu_);
      if (removed || q.get_header_value("Authorization") != "Bearer s1") {
        a.status = 401;
        return;
      }
      a.set_content(R"({"peers":[{"host_name":"studio-pc","name":"studio-pc.office.mesh.","tags":["tag:machine"],)"
                    R"("online":true,"endpoint":"203.0.113.9:51820","tunnel_address":"10.77.0.1"}]})",
                    "application/json");
    });
    hub.inside([&] { return server_.bind_to_port("192.168.77.1", 8080); });
    thread_ = std::thread([&] { server_.listen_after_bind(); });
  }
  ~HubCoordinator() {
    server_.stop();
    thread_.join();
  }
  std::mutex mu_;
  int registrations = 0;
  std::string registeredKey;
  bool removed = false;

 private:
  const Netns& hub_;
  httplib::Server server_;
  std::thread thread_;
};

class WireGuardNode : public WireGuardDevice {
 protected:
  std::shared_ptr<linknet::Node> startNode(const std::string& key) {
    linknet::NodeOptions o;
    o.stateDir = dir.path + "/net-person";
    o.controlURL = "http://192.168.77.1:8080";
    o.authKey = key;
    o.hostName = "linux-t";
    o.logSink = [this](const std::string& line) {
      std::lock_guard lock(logMu);
      logLines += line + "\n";
    };
    // The node's own threads start inside the client namespace, and its sockets with them.
    return client.inside([&] {
      auto n = linknet::createNode(o);
      if (!n) return std::shared_ptr<linknet::Node>();
      (void)(*n)->start();
      return *n;
    });
  }
  std::mutex logMu;
  std::string logLines;
};

TEST_F(WireGuardNode, JoinsThroughTheHubKeepsItsKeyAndReachesPcsByNameOnlyThroughTheTunnel) {
  if (IsSkipped()) return;
  testing::SavedSettings saved;
  BuildSettings s = saved.saved;
  s.nodeBackend = "wireguard";
  setSettings(s);
  HubCoordinator coord(hub, ifname, wg::keyToBase64(hubKeys.publicKey));

  auto node = startNode("join-key");
  ASSERT_TRUE(node);
  ASSERT_TRUE(node->waitUp(std::chrono::steady_clock::now() + 30s).ok());
  auto conn = node->dial("studio-pc", 8765, std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  conn->writeAll("GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(readAll(*conn).find("studio-pc through the tunnel"), std::string::npos);

  // The path is the hub's endpoint, not the address the hub heard the PC from.
  auto st = node->status(std::chrono::steady_clock::now() + 3s);
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(st->peers.size(), 1u);
  EXPECT_EQ(st->peers[0].curAddr, "192.168.77.1:51820");
  EXPECT_NE(linknet::PathTo(node, "studio-pc").find("direct 192.168.77.1:51820"), std::string::npos);

  // The key pair lives in the state file alone, readable by the owner only, and in no log line.
  std::string stateFile = dir.path + "/net-person/" + linknet::nodeStateFile;
  auto text = files::read(stateFile);
  ASSERT_TRUE(text.ok());
  auto id = linknet::coord::decodeIdentity(*text);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(linknet::wg::NodeTunnel::publicKeyOf(id->wgPrivateKey), coord.registeredKey);
  struct stat sb{};
  ASSERT_EQ(::stat(stateFile.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir.path + "/net-person/" + linknet::wg::pendingKeyFile));
  {
    std::lock_guard lock(logMu);
    EXPECT_EQ(logLines.find(id->wgPrivateKey), std::string::npos) << logLines;
  }

  // A restart comes up with the same key and address and registers nothing new.
  node->close();
  node = startNode("");
  ASSERT_TRUE(node);
  ASSERT_TRUE(node->waitUp(std::chrono::steady_clock::now() + 30s).ok());
  conn = node->dial("studio-pc", 8765, std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  conn->writeAll("GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(readAll(*conn).find("studio-pc through the tunnel"), std::string::npos);
  {
    std::lock_guard lock(coord.mu_);
    EXPECT_EQ(coord.registrations, 1);
  }

  // A node removed at the hub needs a new login.
  {
    std::lock_guard lock(coord.mu_);
    coord.removed = true;
  }
  node->close();
  node = startNode("");
  ASSERT_TRUE(node);
  EXPECT_FALSE(node->waitUp(std::chrono::steady_clock::now() + 30s).ok());
  auto after = node->status(std::chrono::steady_clock::now() + 3s);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->backendState, "NeedsLogin");
  node->close();
}

}  // namespace
}  // namespace tvx
