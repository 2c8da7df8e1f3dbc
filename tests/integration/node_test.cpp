// The node of this build and connect against the demo office's coordination server, web service
// and PCs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/connect.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "linkauth/account.h"
#include "linkauth/service.h"
#include "linknet/machines.h"
#include "linknet/node.h"
#include "linknet/socket.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Loopback addresses of this run's own (PCs and the app's listeners), so offices of tests
// running side by side do not meet.
std::string runPrefix() {
  int pid = static_cast<int>(::getpid());
  return fmt::format("127.{}.{}.", 10 + pid % 90, (pid / 90) % 250);
}

std::string httpCall(const std::string& url, const std::string* body) {
  CURL* c = curl_easy_init();
  std::string out;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (body) curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) throw std::runtime_error(url + ": " + curl_easy_strerror(rc));
  return out;
}

class Office {
 public:
  explicit Office(const Json& description) {
    const char* sim = std::getenv("TVX_OFFICE_SIM");
    if (!sim) throw std::runtime_error("TVX_OFFICE_SIM is not set");
    dir_ = fs::temp_directory_path() / fmt::format("tvx-office-node-{}-{}", ::getpid(), counter_++);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "office.json") << description.dump();
    process::Spec spec;
    spec.argv = {sim,
                 "--office",
                 (dir_ / "office.json").string(),
                 "--settings-out",
                 (dir_ / "settings.json").string(),
                 "--ready-out",
                 (dir_ / "ready.json").string()};
    spec.out = process::Output::File;
    spec.outFile = (dir_ / "office.out").string();
    spec.err = process::Output::File;
    spec.errFile = (dir_ / "office.err").string();
    auto child = process::start(spec);
    if (!child.ok()) throw std::runtime_error(child.error().text());
    child_ = std::move(child).value();
    for (int i = 0; i < 200 && !fs::exists(dir_ / "ready.json"); i++) {
      if (!child_->running()) throw std::runtime_error("office-sim ended: " + readFile(dir_ / "office.err"));
      std::this_thread::sleep_for(50ms);
    }
    ready = Json::parse(readFile(dir_ / "ready.json"));
    settingsText = readFile(dir_ / "settings.json");
  }
  ~Office() {
    child_->signal(SIGTERM);
    (void)child_->waitFor(5s);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string url() const { return ready["coordinator"]["url"]; }
  std::string key() const { return ready["coordinator"]["key"]; }
  std::string service() const { return ready["service"]["url"]; }
  Json admin(const std::string& path, const Json& body) {
    std::string text = body.dump();
    return Json::parse(httpCall(service() + path, &text));
  }
  Json nodes() { return Json::parse(httpCall(service() + "/_sim/nodes", nullptr))["nodes"]; }
  std::string errors() const { return readFile(dir_ / "office.err"); }

  Json ready;
  std::string settingsText;

 private:
  static inline int counter_ = 0;
  fs::path dir_;
  std::unique_ptr<process::Child> child_;
};

class NodeInOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvx-node-it-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    if (const char* x = std::getenv("XDG_DATA_HOME")) oldDataHome = x;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    saved = settings();
    std::string p = runPrefix();
    // A listener of a connect that succeeded stays open for the process: each test has its own.
    static int round = 0;
    listenHost = p + std::to_string(100 + round++);
    office = std::make_unique<Office>(
        Json{{"users", {{{"email", "anna@studio.test"}, {"password", "demo-password"}, {"name", "Anna Rossi"}}}},
             {"pcs",
              {{{"name", "studio-pc"}, {"address", p + "2"}, {"online", true}},
               {{"name", "render-pc"}, {"address", p + "3"}, {"online", true}},
               {{"name", "plotter-pc"}, {"address", p + "4"}, {"online", false}}}}});
    setSettings(applyOverride(saved, office->settingsText));
    stateDir = supportPath("net-person");
  }
  void TearDown() override {
    office.reset();
    setSettings(saved);
    std::filesystem::remove_all(dir);
    if (oldDataHome) {
      ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  std::shared_ptr<linknet::Node> node(const std::string& key) {
    auto n = linknet::createNode(linknet::NodeOptions{stateDir, office->url(), key, "linux-it-host", {}});
    EXPECT_TRUE(n.ok());
    return n.ok() ? *n : nullptr;
  }

  // A device that joined earlier and closed its node.
  void joinAndClose() {
    auto n = node(office->key());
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

  std::string dir, stateDir, listenHost;
  BuildSettings saved;
  std::optional<std::string> oldDataHome;
  std::unique_ptr<Office> office;
};

const linknet::Peer* find(const std::vector<linknet::Peer>& peers, const std::string& host) {
  for (const auto& p : peers) {
    if (p.hostName == host) return &p;
  }
  return nullptr;
}

TEST_F(NodeInOffice, JoinsWithTheKeyAndListsThePCs) {
  auto n = node(office->key());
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

  Json nodes = office->nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["host_name"], "linux-it-host");
  EXPECT_TRUE(linkauth::Joined(stateDir));
}

TEST_F(NodeInOffice, AWrongKeyIsRefused) {
  auto n = node("not-the-office-key");
  auto up = n->waitUp(std::chrono::steady_clock::now() + 10s);
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(n->status(std::chrono::steady_clock::now() + 1s)->backendState, "NeedsLogin");
  EXPECT_TRUE(office->nodes().empty());
  EXPECT_FALSE(linkauth::Joined(stateDir));
}

TEST_F(NodeInOffice, AJoinedDeviceComesBackWithoutAKey) {
  joinAndClose();
  auto again = node("");
  ASSERT_TRUE(again->waitUp(std::chrono::steady_clock::now() + 10s).ok());
  EXPECT_NE(find(again->status(std::chrono::steady_clock::now() + 1s)->peers, "render-pc"), nullptr);
  EXPECT_EQ(office->nodes().size(), 1u);  // the same registration, not a second
}

TEST_F(NodeInOffice, ConnectJoinsWithTheServiceKeyAndForwardsThePage) {
  signIn();
  auto took = app::connect(quick());
  ASSERT_TRUE(took.ok()) << took.error().text() << "\n" << office->errors();
  auto n = app::netNode();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->status(std::chrono::steady_clock::now() + 1s)->backendState, "Running");
  EXPECT_TRUE(linkauth::Joined(stateDir));
  Json nodes = office->nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["host_name"], app::nodeHostName());

  ASSERT_NE(app::forwarder(), nullptr);
  app::forwarder()->SetPC("studio-pc");
  std::string page = httpCall("http://" + listenHost + ":8765/", nullptr);
  EXPECT_NE(page.find("desktop"), std::string::npos) << page.substr(0, 200);
  n->close();
}

TEST_F(NodeInOffice, ARemovedRegistrationNeedsANewKeyAndGetsOne) {
  joinAndClose();
  office->admin("/_sim/remove-node", Json{{"all", true}});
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
  EXPECT_EQ(office->nodes().size(), 1u);
  app::netNode()->close();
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
    office->admin("/_sim/coordinator", Json{{"mode", mode}});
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
  office->admin("/_sim/coordinator", Json{{"down", false}});
  auto r = app::connect(quick());
  ASSERT_TRUE(r.ok()) << r.error().text();
  app::netNode()->close();
}

}  // namespace
}  // namespace tvx
