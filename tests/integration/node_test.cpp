// The node of this build and connect against the demo office's coordination server, web service
// and PCs.
#include <gtest/gtest.h>

#include <thread>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/connect.h"
#include "core/json.h"
#include "core/settings.h"
#include "support/office_sim.h"
#include "linkauth/account.h"
#include "linkauth/service.h"
#include "linknet/coordination.h"
#include "linknet/machines.h"
#include "linknet/node.h"
#include "linknet/socket.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;
using Json = json::Json;
namespace fs = std::filesystem;

// Loopback addresses of this run's own (PCs and the app's listeners), so offices of tests
// running side by side do not meet.
std::string runPrefix() {
  int pid = static_cast<int>(::getpid());
  return fmt::format("127.{}.{}.", 10 + pid % 90, (pid / 90) % 250);
}

class NodeInOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string p = runPrefix();
    // A listener of a connect that succeeded stays open for the process: each test has its own.
    static int round = 0;
    listenHost = p + std::to_string(100 + round++);
    auto started = itest::OfficeSim::start(
        Json{{"users", {{{"email", "anna@studio.test"}, {"password", "demo-password"}, {"name", "Anna Rossi"}}}},
             {"pcs",
              {{{"name", "studio-pc"}, {"address", p + "2"}, {"online", true}},
               {{"name", "render-pc"}, {"address", p + "3"}, {"online", true}},
               {{"name", "plotter-pc"}, {"address", p + "4"}, {"online", false}}}}});
    ASSERT_TRUE(started.ok()) << started.error().text();
    office = std::move(started).value();
    setSettings(applyOverride(savedSettings.saved, json::dump(office->settings())));
    stateDir = supportPath("net-person");
  }
  void TearDown() override { office.reset(); }

  std::string coordinatorUrl() const { return office->ready()["coordinator"]["url"]; }
  std::string officeKey() const { return office->ready()["coordinator"]["key"]; }
  // The nodes the coordinator has registered.
  Json registeredNodes() {
    auto r = office->adminGet("/_sim/nodes");
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? (*r)["nodes"] : Json::array();
  }
  void admin(const std::string& route, const Json& body) {
    auto r = office->admin(route, body);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }

  std::shared_ptr<linknet::Node> node(const std::string& key) {
    auto n = linknet::createNode(linknet::NodeOptions{stateDir, coordinatorUrl(), key, "linux-it-host", {}});
    EXPECT_TRUE(n.ok());
    return n.ok() ? *n : nullptr;
  }

  // A device that joined earlier and closed its node.
  void joinAndClose() {
    auto n = node(officeKey());
    ASSERT_TRUE(n->waitUp(std::chrono::steady_clock::now() + 10s).ok());
    n->close();
    ASSERT_TRUE(linkauth::Joined(stateDir));
  }

  void signIn() {
    auto a = linkauth::SignIn(supportPath("account"), "anna@studio.test", "demo-password");
    ASSERT_TRUE(a.err.ok()) << a.err.error().text();
  }

  app::ConnectOptions quick() {
    app::ConnectOptions o;
    o.listenHost = listenHost;
    return o;
  }

  testing::DataHome home{"tvx-node-it"};
  testing::SavedSettings savedSettings;
  std::string stateDir, listenHost;
  std::unique_ptr<itest::OfficeSim> office;
};

const linknet::Peer* find(const std::vector<linknet::Peer>& peers, const std::string& host) {
  for (const auto& p : peers) {
    if (p.hostName == host) return &p;
  }
  return nullptr;
}

TEST_F(NodeInOffice, JoinsWithTheKeyAndListsThePCs) {
  auto n = node(officeKey());
  ASSERT_TRUE(n->waitUp(std::chrono::steady_clock::now() + 10s).ok());
  auto st = n->status(std::chrono::steady_clock::now() + 3s);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->backendState, "Running");

  const linknet::Peer* studio = find(st->peers, "studio-pc");
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(studio->dnsName, "studio-pc.office.mesh.");
  EXPECT_EQ(studio->tags, std::vector<std::string>{"tag:machine"});
  EXPECT_TRUE(studio->online);
  EXPECT_EQ(studio->curAddr.substr(0, studio->curAddr.find(':')), runPrefix() + "2");
  const linknet::Peer* plotter = find(st->peers, "plotter-pc");
  ASSERT_NE(plotter, nullptr);
  EXPECT_FALSE(plotter->online);
  EXPECT_EQ(plotter->curAddr, "");
  EXPECT_EQ(find(st->peers, "linux-it-host"), nullptr);  // never itself

  auto machines = linknet::Machines(n, "linux-it-host");
  ASSERT_EQ(machines.size(), 3u);
  EXPECT_EQ(machines[0].Name, "plotter-pc");
  EXPECT_EQ(machines[1].Name, "render-pc");
  EXPECT_EQ(machines[2].Name, "studio-pc");

  // The PC's page answers through the node.
  auto conn = n->dial("STUDIO-PC", 8765, std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  conn->setReadTimeout(5s);
  ASSERT_TRUE(conn->writeAll("GET / HTTP/1.0\r\n\r\n"));
  char buf[64] = {0};
  ASSERT_GT(conn->read(buf, sizeof buf - 1), 0);
  EXPECT_EQ(std::string(buf).rfind("HTTP/1.", 0), 0u);
  EXPECT_FALSE(n->dial("plotter-pc", 8765, std::chrono::steady_clock::now() + 2s).ok());

  Json nodes = registeredNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["host_name"], "linux-it-host");
  EXPECT_TRUE(linkauth::Joined(stateDir));
}

TEST_F(NodeInOffice, AWrongKeyIsRefused) {
  auto n = node("not-the-office-key");
  auto up = n->waitUp(std::chrono::steady_clock::now() + 10s);
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(n->status(std::chrono::steady_clock::now() + 1s)->backendState, "NeedsLogin");
  EXPECT_TRUE(registeredNodes().empty());
  EXPECT_FALSE(linkauth::Joined(stateDir));
}

TEST_F(NodeInOffice, AJoinedDeviceComesBackWithoutAKey) {
  joinAndClose();
  auto again = node("");
  ASSERT_TRUE(again->waitUp(std::chrono::steady_clock::now() + 10s).ok());
  EXPECT_NE(find(again->status(std::chrono::steady_clock::now() + 1s)->peers, "render-pc"), nullptr);
  EXPECT_EQ(registeredNodes().size(), 1u);  // the same registration, not a second
}

TEST_F(NodeInOffice, ConnectJoinsWithTheServiceKeyAndForwardsThePage) {
  signIn();
  auto took = app::connect(quick());
  ASSERT_TRUE(took.ok()) << took.error().text() << "\n" << office->logs();
  auto n = app::netNode();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->status(std::chrono::steady_clock::now() + 1s)->backendState, "Running");
  EXPECT_TRUE(linkauth::Joined(stateDir));
  Json nodes = registeredNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["host_name"], app::nodeHostName());

  ASSERT_NE(app::forwarder(), nullptr);
  app::forwarder()->SetPC("studio-pc");
  httplib::Client page("http://" + listenHost + ":8765");
  page.set_read_timeout(10, 0);
  auto res = page.Get("/");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_NE(res->body.find("desktop"), std::string::npos) << res->body.substr(0, 200);

  // The other service ports and the desktop port reach the same PC.
  for (int port : {8766, 8767, 8768, 8769}) {
    httplib::Client scale("http://" + listenHost + ":" + std::to_string(port));
    scale.set_read_timeout(10, 0);
    auto s = scale.Get("/api/scala");
    ASSERT_TRUE(s) << port << ": " << httplib::to_string(s.error());
    EXPECT_EQ(s->status, 200) << port;
  }
  auto desk = linknet::dialTcp(listenHost, app::localDesktopPort(), std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(desk.ok()) << desk.error().text();
  long seen = 0;
  for (int i = 0; i < 100 && seen == 0; i++) {
    auto pcs = office->adminGet("/_sim/pcs");
    ASSERT_TRUE(pcs.ok()) << pcs.error().text();
    for (const auto& pc : (*pcs)["pcs"]) {
      if (pc.value("name", "") == "studio-pc") seen = pc.value("desktop_connections", 0L);
    }
    if (seen == 0) std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(seen, 1) << "the desktop port was carried to the PC's 3389";
  n->close();
}

TEST_F(NodeInOffice, ARemovedRegistrationNeedsANewKeyAndGetsOne) {
  joinAndClose();
  admin("/_sim/remove-node", Json{{"all", true}});
  auto before = std::chrono::steady_clock::now();
  auto r = app::connect(quick());
  ASSERT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  EXPECT_TRUE(isError(r.error(), app::ErrNeedsNewKey));
  EXPECT_EQ(r.error().text(), "this device needs a new network key");
  EXPECT_FALSE(fs::exists(stateDir));
  EXPECT_EQ(app::netNode(), nullptr);

  // The next round fetches a fresh key and joins again.
  signIn();
  auto again = app::connect(quick());
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(registeredNodes().size(), 1u);
  app::netNode()->close();
}

// A coordination server that stalls still registers the requests whose answers never reach the
// node; the node's retries keep its key, so the office sees one node and not one per retry.
TEST_F(NodeInOffice, RetriesOfAStalledRegistrationStayOneNode) {
  admin("/_sim/coordinator", Json{{"mode", "hang"}});
  linknet::coord::NodeTimes times;
  times.pollEvery = 200ms;
  times.requestLimit = 1000ms;
  times.connectLimit = 1000ms;
  auto made = linknet::coord::createCoordinatedNode(
      linknet::NodeOptions{stateDir, coordinatorUrl(), officeKey(), "linux-it-host", {}}, times);
  ASSERT_TRUE(made.ok()) << made.error().text();
  std::shared_ptr<linknet::Node> n = *made;
  ASSERT_TRUE(n->start().ok());
  std::this_thread::sleep_for(3500ms);  // a few registrations give up while the server holds them
  admin("/_sim/coordinator", Json{{"mode", "up"}});
  ASSERT_TRUE(n->waitUp(std::chrono::steady_clock::now() + 10s).ok());
  std::this_thread::sleep_for(500ms);  // the held requests are registered by now
  std::vector<std::string> names;
  for (const auto& node : registeredNodes()) {
    if (node.value("host_name", "") == "linux-it-host") names.push_back(node.value("name", ""));
  }
  EXPECT_EQ(names, std::vector<std::string>{"linux-it-host.office.mesh."});
  // The node that came up is the one registered, and it keeps working with what it was given.
  auto st = n->status(std::chrono::steady_clock::now() + 3s);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->backendState, "Running");
  EXPECT_TRUE(linkauth::Joined(stateDir));
  EXPECT_FALSE(std::filesystem::exists(stateDir + "/" + linknet::nodeKeyFile)) << "the key is in the identity now";
  n->close();
}

TEST_F(NodeInOffice, PagePortTakenFailsAndLeavesNoNodeRunning) {
  joinAndClose();
  auto taken = linknet::listenTcp(listenHost + ":8765");
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  std::shared_ptr<linknet::Node> made;
  auto o = quick();
  o.makeNode = [&](linknet::NodeOptions no) {
    auto n = linknet::createNode(std::move(no));
    if (n.ok()) made = *n;
    return n;
  };
  auto r = app::connect(o);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find(listenHost + ":8765"), std::string::npos) << r.error().text();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->status(std::chrono::steady_clock::now() + 1s)->backendState, "Stopped");
  EXPECT_EQ(app::netNode(), nullptr);
  EXPECT_EQ(app::forwarder(), nullptr);
}

TEST_F(NodeInOffice, ACoordinatorInTroubleGivesAnErrorWithinTheLimits) {
  joinAndClose();
  for (const char* mode : {"garbage", "hang", "down"}) {
    admin("/_sim/coordinator", Json{{"mode", mode}});
    auto o = quick();
    o.loginLimit = 1s;
    o.upLimit = 2s;
    auto before = std::chrono::steady_clock::now();
    auto r = app::connect(o);
    auto took = std::chrono::steady_clock::now() - before;
    ASSERT_FALSE(r.ok()) << mode;
    EXPECT_NE(r.error().text().find("did not come up in time"), std::string::npos) << mode << ": " << r.error().text();
    // The login check and the bring-up share one deadline; closing a node in the middle of a
    // request costs at most a moment more.
    EXPECT_LT(took, 5s) << mode;
    EXPECT_EQ(app::netNode(), nullptr) << mode;
    EXPECT_TRUE(linkauth::Joined(stateDir)) << mode;  // trouble is no reason to drop the state
  }
  admin("/_sim/coordinator", Json{{"down", false}});
  auto r = app::connect(quick());
  ASSERT_TRUE(r.ok()) << r.error().text();
  app::netNode()->close();
}

// An office described with its coordinator off refuses from the start, as the admin route's
// "off" does, and opens once asked to.
TEST(OfficeCoordinator, DescribedOffItRefusesUntilTurnedOn) {
  auto started = itest::OfficeSim::start(Json{{"coordinator", {{"mode", "off"}}}, {"pcs", Json::array()}});
  ASSERT_TRUE(started.ok()) << started.error().text();
  auto office = std::move(started).value();
  std::string url = office->ready()["coordinator"]["url"];
  std::string host;
  int port = 0;
  ASSERT_TRUE(linknet::splitHostPort(url.substr(url.find("//") + 2), host, port)) << url;
  auto dial = [&] { return linknet::dialTcp(host, port, std::chrono::steady_clock::now() + 2s); };
  auto refused = dial();
  ASSERT_FALSE(refused.ok()) << "the coordinator's port is open";
  EXPECT_NE(refused.error().text().find("refused"), std::string::npos) << refused.error().text();
  ASSERT_TRUE(office->admin("/_sim/coordinator", Json{{"mode", "up"}}).ok());
  EXPECT_TRUE(dial().ok());
}

}  // namespace
}  // namespace tvx
