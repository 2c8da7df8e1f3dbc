// The node of this build against a small coordination server of the test's own.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>

#include "core/files.h"
#include "core/json.h"
#include "linknet/coordination.h"
#include "linknet/node.h"
#include "linknet/socket.h"
#include "linknet/forwarder.h"
#include "support/loopback_server.h"
#include "support/proc_stats.h"
#include "support/temp_dir.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using coord::NodeTimes;

Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// Three peers that differ on purpose: one on line with an address, one off line without, and one
// without tags or address. Tests rely on their number and order, and on the first one's address
// being on loopback so that it can be dialled.
const char* peersAnswer = R"({"peers":[
  {"host_name":"STUDIO-PC","name":"studio-pc.office.mesh.","tags":["tag:machine"],"online":true,
   "endpoint":"127.0.0.1:41641"},
  {"host_name":"draw-pc","name":"draw-pc.office.mesh.","tags":["tag:machine"],"online":false},
  {"host_name":"linux-anna","name":"linux-anna.office.mesh.","tags":[],"online":true}]})";

// Answers the two node routes as the test sets them, and records what it was sent.
class FakeCoordinator {
 public:
  FakeCoordinator() = default;
  // Frees the handlers that wait in reply before the members are destroyed. server_ goes first of
  // them, and a handler still held by hang would keep it from stopping.
  ~FakeCoordinator() {
    {
      std::lock_guard lock(mu_);
      hang = false;
    }
    cv_.notify_all();
  }

  std::string url() const { return server_.base(); }
  int port() const { return server_.port(); }

  // Runs f under the lock that the handlers take, so several fields change as one step. The
  // wake-up afterwards matters when f clears hang.
  template <typename F>
  void set(F f) {
    {
      std::lock_guard lock(mu_);
      f();
    }
    cv_.notify_all();
  }
  // Returns a copy made under the lock, because the handlers may append to the same field at that
  // moment.
  template <typename T>
  T get(T FakeCoordinator::*field) {
    std::lock_guard lock(mu_);
    return this->*field;
  }

  int registerStatus = 200;
  std::string registerBody = R"({"node_id":"n7","node_secret":"s3cr3t-of-node","name":"linux-test.office.mesh."})";
  int peersStatus = 200;
  std::string peersBody = peersAnswer;
  // While true, requests are taken and recorded but get no answer.
  bool hang = false;
  std::vector<std::string> registerBodies;
  std::vector<std::string> authorizations;
  std::vector<std::string> extraHeaders;  // X-Evil, when a request carried one

 private:
  // The caller passes in its lock, and the wait gives it up while hang is set. The test can
  // therefore still use set and get while a request hangs.
  void reply(std::unique_lock<std::mutex>& lock, httplib::Response& r, int status, const std::string& body) {
    cv_.wait(lock, [&] { return !hang; });
    r.status = status;
    r.set_content(body, "application/json");
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // Last, so it stops before what its handlers use goes.
  tvx::testing::LoopbackServer server_{[this](httplib::Server& s) {
    s.Post(coord::registerRoute, [this](const httplib::Request& q, httplib::Response& r) {
      std::unique_lock lock(mu_);
      // Recorded before reply, so a request that is left hanging is counted too.
      registerBodies.push_back(q.body);
      reply(lock, r, registerStatus, registerBody);
    });
    s.Get(coord::peersRoute, [this](const httplib::Request& q, httplib::Response& r) {
      std::unique_lock lock(mu_);
      authorizations.push_back(q.get_header_value("Authorization"));
      if (q.has_header("X-Evil")) extraHeaders.push_back(q.get_header_value("X-Evil"));
      reply(lock, r, peersStatus, peersBody);
    });
  }};
};

class NodeBackendTest : public ::testing::Test {
 protected:
  std::shared_ptr<Node> make(const std::string& url, const std::string& key, NodeTimes times = fast(),
                             LookupFn resolver = {}) {
    NodeOptions o{stateDir, url, key, "linux-test",
                  [this](const std::string& line) {
                    std::lock_guard lock(logMu);
                    logLines.push_back(line);
                  },
                  std::move(resolver)};
    auto n = coord::createCoordinatedNode(o, times);
    EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error().text());
    return n.ok() ? *n : nullptr;
  }

  // Short times so that a test sees several rounds within its deadline. The second value is the
  // limit of a single request; tests of hanging servers replace it.
  static NodeTimes fast() { return NodeTimes{50ms, 2000ms, 1000ms}; }

  std::string stateFile() const { return stateDir + "/" + nodeStateFile; }

  // Leaves the state file that an earlier registration would have left, so a node made afterwards
  // goes straight to the peer list without a key. It must run before make.
  void writeIdentity(const std::string& secret) {
    ASSERT_TRUE(files::makeDirs(stateDir, 0700));
    // The stored control URL is "x" and not that of the fake server. The nodes still reach the
    // server, so the URL given to make is the one that counts.
    coord::Identity id{"x", "n7", "nodekey:00", secret, "linux-test", "linux-test.office.mesh."};
    ASSERT_TRUE(files::write(stateFile(), coord::encodeIdentity(id), 0600));
  }

  std::string allLog() {
    std::lock_guard lock(logMu);
    std::string all;
    for (const auto& l : logLines) all += l + "\n";
    return all;
  }

  // Declared before stateDir, whose initial value is built from it.
  tvx::testing::TempDir dir_{"tvx-node"};
  std::string stateDir = dir_ / "net-person";
  std::mutex logMu;
  std::vector<std::string> logLines;
};

TEST(CoordinationProtocol, PeerListDecoding) {
  auto peers = coord::parsePeers(peersAnswer);
  ASSERT_TRUE(peers.ok());
  ASSERT_EQ(peers->size(), 3u);
  const Peer& pc = (*peers)[0];
  EXPECT_EQ(pc.hostName, "STUDIO-PC");
  EXPECT_EQ(pc.dnsName, "studio-pc.office.mesh.");
  EXPECT_EQ(pc.tags, std::vector<std::string>{"tag:machine"});
  EXPECT_TRUE(pc.online);
  EXPECT_EQ(pc.curAddr, "127.0.0.1:41641");
  EXPECT_FALSE((*peers)[1].online);
  EXPECT_EQ((*peers)[1].curAddr, "");
  EXPECT_TRUE((*peers)[2].tags.empty());
}

TEST(CoordinationProtocol, PeerEntriesFromOutsideAreCheckedOneByOne) {
  struct Case {
    const char* entry;
    const char* curAddr;
    std::vector<std::string> tags;
  };
  // A bad field costs only that field, not the entry. An endpoint counts only as a numeric address
  // with a port other than 0, and anything else leaves curAddr empty. In a tag list the strings
  // are kept and the rest dropped, so ["tag:machine",3,null] gives one tag, while tags given as a
  // bare string give none.
  const Case cases[] = {
      {R"({"name":"a.m.","endpoint":"studio.example:41641"})", "", {}},  // names are never dialled
      {R"({"name":"a.m.","endpoint":"127.0.0.2"})", "", {}},
      {R"({"name":"a.m.","endpoint":"127.0.0.2:0"})", "", {}},
      {R"({"name":"a.m.","endpoint":"[::1]:41641"})", "[::1]:41641", {}},
      {R"({"name":"a.m.","endpoint":7,"tags":["tag:machine",3,null]})", "", {"tag:machine"}},
      {R"({"name":"a.m.","tags":"tag:machine"})", "", {}},
  };
  for (const auto& c : cases) {
    auto peers = coord::parsePeers(std::string(R"({"peers":[)") + c.entry + "]}");
    ASSERT_TRUE(peers.ok()) << c.entry;
    ASSERT_EQ(peers->size(), 1u) << c.entry;
    EXPECT_EQ((*peers)[0].curAddr, c.curAddr) << c.entry;
    EXPECT_EQ((*peers)[0].tags, c.tags) << c.entry;
  }
  // Entries that are no objects are skipped, and the list as a whole still succeeds with the one
  // that is left.
  auto mixed = coord::parsePeers(R"({"peers":[1,"x",null,{"name":"b.m."}]})");
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(mixed->size(), 1u);
}

// Here the whole answer fails, because an empty list would look like a mesh without peers. Valid
// JSON is not enough: it must be an object whose "peers" is an array.
TEST(CoordinationProtocol, AnswersThatAreNoPeerListFail) {
  for (const char* body :
       {"", "<html>", "[]", "{}", R"({"peers":{}})", R"({"peers":null})", "{\"peers\":[", "\xff\xfe"}) {
    EXPECT_FALSE(coord::parsePeers(body).ok()) << body;
  }
}

TEST(CoordinationProtocol, RegistrationAndIdentityNeedIdAndSecret) {
  EXPECT_TRUE(coord::parseRegistration(R"({"node_id":"n1","node_secret":"s"})").ok());
  // The same bodies go through both readers, as the server's answer and the state file need the
  // same two members. A number as node_id is refused and not turned into text.
  for (const char* body :
       {"", "null", R"({"node_id":"n1"})", R"({"node_secret":"s"})", R"({"node_id":1,"node_secret":"s"})"}) {
    EXPECT_FALSE(coord::parseRegistration(body).ok()) << body;
    EXPECT_FALSE(coord::decodeIdentity(body).ok()) << body;
  }
  coord::Identity id{"http://c", "n1", "nodekey:ab", "sec", "linux-x", "linux-x.office.mesh."};
  auto back = coord::decodeIdentity(coord::encodeIdentity(id));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->nodeId, "n1");
  EXPECT_EQ(back->nodeSecret, "sec");
  EXPECT_EQ(back->controlURL, "http://c");
}

TEST(CoordinationProtocol, RegisterBodyCarriesKeyHostAndNodeKey) {
  // The quote inside the key shows that the body is built with JSON escaping. Pasted in as it is,
  // it would end the string early and the parse below would fail.
  auto doc = json::parse(coord::registerBody("k\"ey", "linux-a", "nodekey:1"));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["key"], "k\"ey");
  EXPECT_EQ((*doc)["host_name"], "linux-a");
  EXPECT_EQ((*doc)["node_key"], "nodekey:1");
}

TEST_F(NodeBackendTest, CreationRefusesWhatIsNoCoordinationServer) {
  // An empty URL, one without a scheme, two of other schemes, and one without a host all fail at
  // creation, before anything is sent.
  for (const char* url : {"", "coord.office", "ftp://127.0.0.1/", "file:///etc/passwd", "http://"}) {
    NodeOptions o{stateDir, url, "", "linux-test", {}};
    EXPECT_FALSE(createNode(o).ok()) << url;
  }
  // The URL is fine here, so it is the empty state directory that makes creation fail.
  EXPECT_FALSE(createNode(NodeOptions{"", "http://127.0.0.1:1", "", "h", {}}).ok());
}

TEST_F(NodeBackendTest, JoinsWithKeyAndKeepsItsIdentityPrivately) {
  FakeCoordinator c;
  auto node = make(c.url(), "preauth-key-88");
  // Creating the node does not bring it up; that begins with waitUp, start or a dial.
  EXPECT_EQ(node->status(in(1s))->backendState, "NoState");
  ASSERT_TRUE(node->waitUp(in(5s)).ok());

  auto st = node->status(in(1s));
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->backendState, "Running");
  ASSERT_EQ(st->peers.size(), 3u);
  EXPECT_EQ(st->peers[0].dnsName, "studio-pc.office.mesh.");

  auto sent = json::parse(c.get(&FakeCoordinator::registerBodies).at(0));
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["key"], "preauth-key-88");
  EXPECT_EQ((*sent)["host_name"], "linux-test");
  EXPECT_FALSE((*sent)["node_key"].get<std::string>().empty());
  // The secret that the registration answer handed out is what the node shows when it asks for the
  // peers.
  EXPECT_EQ(c.get(&FakeCoordinator::authorizations).at(0), "Bearer s3cr3t-of-node");

  struct stat sb {};
  ASSERT_EQ(::stat(stateFile().c_str(), &sb), 0);
  // The mask leaves only the permission bits, which must let the owner alone read and write the
  // file with the secret.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  auto kept = coord::decodeIdentity(*files::read(stateFile()));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->nodeSecret, "s3cr3t-of-node");
  EXPECT_EQ(kept->nodeId, "n7");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stateDir), std::filesystem::directory_iterator()), 1);

  std::string log = allLog();
  // Finding this word proves that the log was captured at all, which gives the two absences below
  // their meaning.
  EXPECT_NE(log.find("registered"), std::string::npos);
  EXPECT_EQ(log.find("s3cr3t-of-node"), std::string::npos);
  EXPECT_EQ(log.find("preauth-key-88"), std::string::npos);
  node->close();
  // A closed node still answers status calls.
  EXPECT_EQ(node->status(in(1s))->backendState, "Stopped");
}

TEST_F(NodeBackendTest, JoinedNodeChecksInWithTheStoredSecret) {
  FakeCoordinator c;
  writeIdentity("stored-secret");
  auto node = make(c.url(), "");
  ASSERT_TRUE(node->waitUp(in(5s)).ok());
  // With a stored identity the node does not register again, though it was given no key.
  EXPECT_TRUE(c.get(&FakeCoordinator::registerBodies).empty());
  EXPECT_EQ(c.get(&FakeCoordinator::authorizations).at(0), "Bearer stored-secret");
}

TEST_F(NodeBackendTest, PeerListFollowsTheServer) {
  FakeCoordinator c;
  writeIdentity("s");
  auto node = make(c.url(), "");
  ASSERT_TRUE(node->waitUp(in(5s)).ok());
  // Changed only once the node is up, so the empty list can reach it only through a later request.
  c.set([&] { c.peersBody = R"({"peers":[]})"; });
  auto until = in(5s);
  // Polls instead of sleeping for a fixed time, which ends the test as soon as the new list
  // arrives and allows a slow computer up to five seconds.
  while (std::chrono::steady_clock::now() < until && !node->status(in(1s))->peers.empty())
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(node->status(in(1s))->peers.empty());
}

TEST_F(NodeBackendTest, WithoutKeyOrStateTheNodeNeedsLogin) {
  FakeCoordinator c;
  auto node = make(c.url(), "");
  auto up = node->waitUp(in(5s));
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(node->status(in(1s))->backendState, "NeedsLogin");
  // Without a secret there is nothing to check in with, so the peer list is not even asked for.
  EXPECT_TRUE(c.get(&FakeCoordinator::authorizations).empty());
}

TEST_F(NodeBackendTest, UnreadableStateFileNeedsLogin) {
  FakeCoordinator c;
  ASSERT_TRUE(files::makeDirs(stateDir, 0700));
  // JSON cut off in the middle, as an interrupted write might leave it. It counts as no identity,
  // and without a key the node cannot make a new one.
  ASSERT_TRUE(files::write(stateFile(), "{\"node_id\":", 0600));
  auto node = make(c.url(), "");
  EXPECT_FALSE(node->waitUp(in(5s)).ok());
  EXPECT_EQ(node->status(in(1s))->backendState, "NeedsLogin");
}

TEST_F(NodeBackendTest, ForgottenRegistrationNeedsLogin) {
  // Both codes mean that the server does not know the secret. Unlike a 5xx answer, they end the
  // wait with NeedsLogin and a message of their own.
  for (int status : {401, 404}) {
    FakeCoordinator c;
    c.set([&] { c.peersStatus = status; });
    writeIdentity("old-secret");
    auto node = make(c.url(), "");
    auto up = node->waitUp(in(5s));
    ASSERT_FALSE(up.ok()) << status;
    EXPECT_EQ(node->status(in(1s))->backendState, "NeedsLogin") << status;
    EXPECT_EQ(up.error().text(), "the coordination server no longer knows this device");
  }
}

TEST_F(NodeBackendTest, RegistrationRemovedWhileRunningNeedsLogin) {
  FakeCoordinator c;
  writeIdentity("s");
  auto node = make(c.url(), "");
  ASSERT_TRUE(node->waitUp(in(5s)).ok());
  c.set([&] { c.peersStatus = 401; });
  auto until = in(5s);
  while (std::chrono::steady_clock::now() < until && node->status(in(1s))->backendState == "Running") {
    std::this_thread::sleep_for(20ms);
  }
  auto st = node->status(in(1s));
  EXPECT_EQ(st->backendState, "NeedsLogin");
  // The peers of the lost registration must go as well, so that the list does not show machines
  // the node has no more right to see.
  EXPECT_TRUE(st->peers.empty());
}

TEST_F(NodeBackendTest, RefusedKeyNeedsLoginAndWritesNothing) {
  FakeCoordinator c;
  c.set([&] {
    c.registerStatus = 401;
    c.registerBody = R"({"error":"key refused"})";
  });
  auto node = make(c.url(), "wrong-key");
  auto up = node->waitUp(in(5s));
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(node->status(in(1s))->backendState, "NeedsLogin");
  // A state file written for a refused key would make the next start look like that of a joined
  // node.
  EXPECT_FALSE(files::exists(stateFile()));
  EXPECT_EQ(allLog().find("wrong-key"), std::string::npos);
}

TEST_F(NodeBackendTest, ServerTroubleKeepsStartingAndFailsAtTheDeadline) {
  // Trouble that may pass, as opposed to a refusal. The error that waitUp returns at its deadline
  // has to name the last trouble: the server's own "error" text when there is one, else the status
  // code.
  struct Case {
    const char* what;
    int registerStatus;
    std::string registerBody;
    const char* inError;
  };
  const Case cases[] = {
      {"garbage", 200, "<html>no json</html>", "unreadable registration"},
      {"server error", 502, "<html>bad gateway</html>", "answered 502"},
      {"error text", 500, R"({"error":"database locked"})", "database locked"},
  };
  for (const auto& k : cases) {
    FakeCoordinator c;
    c.set([&] {
      c.registerStatus = k.registerStatus;
      c.registerBody = k.registerBody;
    });
    auto node = make(c.url(), "key");
    auto up = node->waitUp(in(600ms));
    ASSERT_FALSE(up.ok()) << k.what;
    EXPECT_NE(up.error().text().find(k.inError), std::string::npos) << k.what << ": " << up.error().text();
    // Starting and not NeedsLogin, because a new login would not help against a broken server.
    EXPECT_EQ(node->status(in(1s))->backendState, "Starting") << k.what;
    // It keeps trying: the server is asked again.
    EXPECT_GE(c.get(&FakeCoordinator::registerBodies).size(), 2u) << k.what;
  }
}

TEST_F(NodeBackendTest, GarbagePeerListIsAnErrorNotAPeerList) {
  FakeCoordinator c;
  // The explicit length 9 is needed because the text begins with a null byte; without it the
  // string would be empty.
  c.set([&] { c.peersBody = std::string("\x00\x01garbage", 9); });
  writeIdentity("s");
  auto node = make(c.url(), "");
  auto up = node->waitUp(in(600ms));
  ASSERT_FALSE(up.ok());
  EXPECT_NE(up.error().text().find("unreadable peer list"), std::string::npos) << up.error().text();
}

TEST_F(NodeBackendTest, OversizedAnswerIsRefused) {
  FakeCoordinator c;
  // Five MiB of blanks inside the brackets are still valid JSON for an empty list, so only the
  // size can be the reason for the refusal.
  c.set([&] { c.peersBody = R"({"peers":[)" + std::string(5 * 1024 * 1024, ' ') + "]}"; });
  writeIdentity("s");
  auto node = make(c.url(), "");
  auto up = node->waitUp(in(1500ms));
  ASSERT_FALSE(up.ok());
  EXPECT_NE(up.error().text().find("too large"), std::string::npos) << up.error().text();
}

TEST_F(NodeBackendTest, HangingServerFailsWithinTheLimitsAndCloseDoesNotWaitForIt) {
  FakeCoordinator c;
  c.set([&] { c.hang = true; });
  writeIdentity("s");
  // A request limit far beyond the test: only closing can end the request in time.
  auto node = make(c.url(), "", NodeTimes{50ms, 60000ms, 1000ms});
  auto up = node->waitUp(in(300ms));
  ASSERT_FALSE(up.ok());
  EXPECT_NE(up.error().text().find("did not come up in time"), std::string::npos);
  auto before = std::chrono::steady_clock::now();
  node->close();
  // Far below the request limit of 60 s, so close must have broken off the request that was still
  // open.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST_F(NodeBackendTest, RequestLimitEndsAHangingRequest) {
  FakeCoordinator c;
  c.set([&] { c.hang = true; });
  writeIdentity("s");
  // The request limit of 200 ms is well inside the 3 s given to waitUp, so the request fails by
  // itself and its error is what waitUp reports.
  auto node = make(c.url(), "", NodeTimes{50ms, 200ms, 100ms});
  auto up = node->waitUp(in(3s));
  ASSERT_FALSE(up.ok());
  EXPECT_NE(up.error().text().find("coordination server"), std::string::npos) << up.error().text();
}

TEST_F(NodeBackendTest, UnreachableServerIsAnError) {
  // Opens a listener only to learn a free port number. After the close, connections to that port
  // are refused.
  auto probe = listenTcp("127.0.0.1:0");
  ASSERT_TRUE(probe.ok());
  int port = localPort(*probe);
  probe->close();  // nothing listens there now
  writeIdentity("s");
  auto node = make("http://127.0.0.1:" + std::to_string(port), "");
  auto up = node->waitUp(in(500ms));
  ASSERT_FALSE(up.ok());
  EXPECT_NE(up.error().text().find("coordination server"), std::string::npos) << up.error().text();
}

TEST_F(NodeBackendTest, DialsPeersByShortNameAtTheirAddress) {
  auto listener = listenTcp("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  int port = localPort(*listener);
  FakeCoordinator c;
  writeIdentity("s");
  auto node = make(c.url(), "");
  // Before the node is up a dial waits for the peer list.
  auto conn = node->dial(" Studio-PC ", port, in(5s));
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_TRUE(conn->valid());

  struct Case {
    const char* name;
    int port;
    const char* inError;
  };
  const Case cases[] = {
      {"draw-pc", port, "no path"},  // offline: the server gave it no address
      {"nobody", port, "no such node"}, {"", port, "bad address"},
      {"studio-pc", 0, "bad address"},  {"studio-pc", 70000, "bad address"},
  };
  for (const auto& k : cases) {
    auto r = node->dial(k.name, k.port, in(1s));
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_NE(r.error().text().find(k.inError), std::string::npos) << k.name << ": " << r.error().text();
  }
  node->close();
  auto closed = node->dial("studio-pc", port, in(1s));
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(isError(closed.error(), ErrNodeClosed)) << "a closed node says so by identity: " << closed.error().text();
  auto started = node->start();
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(isError(started.error(), ErrNodeClosed));
}

// A coordination server that gives a PC the address of the app itself would make every
// forwarded connection open another, without end.
TEST_F(NodeBackendTest, APeerAddressThatLeadsBackIntoTheAppIsRefused) {
  // Picks a free port that the forwarder will both listen on and forward to. With the peer's
  // address on this computer, a carried connection would arrive at the forwarder itself.
  int port = 0;
  {
    auto free = listenTcp("127.0.0.1:0");
    ASSERT_TRUE(free.ok());
    port = localPort(*free);
  }
  FakeCoordinator c;
  writeIdentity("s");
  // Three ways to write an address of this computer: loopback, the wildcard, and loopback as an
  // IPv4-mapped IPv6 address. The port in them does not matter, as the forwarder dials its own.
  for (const char* endpoint : {"127.0.0.1:41641", "0.0.0.0:41641", "[::ffff:127.0.0.1]:41641"}) {
    SCOPED_TRACE(endpoint);
    c.set([&] {
      // The doubled braces stand for single ones in the output of fmt; only the lone pair takes
      // the endpoint.
      c.peersBody = fmt::format(R"({{"peers":[{{"host_name":"loop-pc","name":"loop-pc.office.mesh.",)"
                                R"("tags":["tag:machine"],"online":true,"endpoint":"{}"}}]}})",
                                endpoint);
    });
    auto node = make(c.url(), "");
    ASSERT_TRUE(node->waitUp(in(5s)).ok());
    std::vector<std::string> lines;
    std::mutex linesMu;
    {
      // Lives in an inner block, so it is gone before the node closes and before lines is read.
      // lines and its mutex are declared outside because the callback uses them.
      Forwarder fwd(node);
      fwd.SetPC("loop-pc");
      ASSERT_TRUE(fwd.Reach("127.0.0.1:" + std::to_string(port), port, [&](const std::string& l) {
                       std::lock_guard lock(linesMu);
                       lines.push_back(l);
                     }).ok());
      // Counted after the forwarder has started, so the limits below measure only what the 20
      // connections leave behind.
      const int threads = tvx::testing::threadCount();
      const int fds = tvx::testing::descriptorCount();
      for (int i = 0; i < 20; ++i) {
        auto conn = dialTcp("127.0.0.1", port, in(2s));
        ASSERT_TRUE(conn.ok()) << conn.error().text();
        conn->setReadTimeout(2s);
        char b = 0;
        // 0 is the end of the stream. A connection that was carried or held would give no end and
        // run into the 2 s read time-out instead.
        ASSERT_EQ(conn->read(&b, 1), 0) << "the connection is closed at once, not carried";
      }
      // The forwarder keeps up to 32 finished threads for the next connections.
      EXPECT_LE(tvx::testing::threadCount(), threads + 33);
      EXPECT_LE(tvx::testing::descriptorCount(), fds + 2);
    }
    node->close();
    std::lock_guard lock(linesMu);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("leads back into this app"), std::string::npos) << lines[0];
  }
}

// The node's secret goes into a header; one with a line break would add headers of its own.
TEST_F(NodeBackendTest, ASecretWithALineBreakNeverReachesAHeader) {
  FakeCoordinator c;
  // In this raw string \r\n are JSON escapes, so the line break appears only once the answer is
  // parsed. The check has to look at the decoded secret, not at the bytes received.
  c.set([&] { c.registerBody = R"({"node_id":"n7","node_secret":"s\r\nX-Evil: 1","name":"x.office.mesh."})"; });
  auto joining = make(c.url(), "tskey-1");
  auto up = joining->waitUp(in(1s));
  joining->close();
  ASSERT_FALSE(up.ok());
  EXPECT_NE(up.error().text().find("unreadable registration"), std::string::npos) << up.error().text();
  EXPECT_FALSE(files::exists(stateFile())) << "no identity is kept from such an answer";

  // The same secret, this time from the state file, which is read without any registration and
  // needs the check as well.
  writeIdentity("s\r\nX-Evil: 1");
  auto joined = make(c.url(), "");
  auto again = joined->waitUp(in(1s));
  joined->close();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(c.get(&FakeCoordinator::extraHeaders).empty());
  // Not only is the extra header missing: no request for the peer list was sent at all.
  EXPECT_TRUE(c.get(&FakeCoordinator::authorizations).empty());
}

TEST_F(NodeBackendTest, DialOfANodeThatNeverComesUpEndsAtItsDeadline) {
  FakeCoordinator c;
  c.set([&] { c.hang = true; });
  writeIdentity("s");
  auto node = make(c.url(), "", NodeTimes{50ms, 60000ms, 1000ms});
  // The dial starts the node and waits for a peer list that does not come, so it is the dial's own
  // 300 ms that end it.
  auto r = node->dial("studio-pc", 3389, in(300ms));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("not up"), std::string::npos) << r.error().text();
}

TEST_F(NodeBackendTest, ServerNameGoesThroughTheNodeResolver) {
  FakeCoordinator c;
  std::vector<std::string> asked;
  std::mutex askedMu;
  LookupFn resolver = [&](Deadline, const std::string& family,
                          const std::string& name) -> Result<std::vector<std::string>> {
    std::lock_guard lock(askedMu);
    asked.push_back(family + " " + name);
    if (name == "coord.office.invalid" && family == "ip4") return std::vector<std::string>{"127.0.0.1"};
    return Error("no such host");
  };
  writeIdentity("s");
  auto node = make("http://coord.office.invalid:" + std::to_string(c.port()), "", fast(), resolver);
  auto up = node->waitUp(in(5s));
  node->close();

  auto other = make("http://elsewhere.invalid:" + std::to_string(c.port()), "", fast(), resolver);
  auto down = other->waitUp(in(500ms));
  other->close();

  ASSERT_TRUE(up.ok()) << up.error().text();
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().text().find("lookup elsewhere.invalid"), std::string::npos) << down.error().text();
  std::lock_guard lock(askedMu);
  EXPECT_EQ(asked.at(0), "ip4 coord.office.invalid");
}

// A WireGuard node whose coordination server is no hub stops at once and says why: it never
// comes up to dial PCs in the clear, and asking again would change nothing.
TEST_F(NodeBackendTest, AWireGuardNodeAgainstAServerWithoutTunnelStopsAndSaysWhy) {
  FakeCoordinator server;
  NodeOptions o{stateDir, server.url(), "office-key", "linux-test", {}};
  auto made = coord::createCoordinatedNode(o, fast(), true);
  ASSERT_TRUE(made.ok()) << made.error().text();
  auto node = *made;
  Status up = node->waitUp(std::chrono::steady_clock::now() + 30s);
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().text(), "the coordination server gave no tunnel: it is no WireGuard hub");
  auto st = node->status(std::chrono::steady_clock::now() + 1s);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->backendState, "NoTunnel");
  EXPECT_TRUE(st->peers.empty());
  EXPECT_EQ(server.get(&FakeCoordinator::registerBodies).size(), 1u) << "registered once, not again and again";
  EXPECT_FALSE(files::exists(stateFile())) << "nothing kept of a registration without a tunnel";
  EXPECT_FALSE(node->dial("studio-pc", 8765, std::chrono::steady_clock::now() + 1s).ok());
  node->close();
}

TEST(NodeBackendSetting, TheSettingChoosesTheBackendAndAnUnknownOneIsRefused) {
  testing::SavedSettings saved;
  testing::TempDir dir;
  BuildSettings base = *settings();
  EXPECT_EQ(base.nodeBackend, "wireguard");
  EXPECT_EQ(applyOverride(base, R"({"node_backend":"coordinated"})").nodeBackend, "coordinated");
  EXPECT_EQ(applyOverride(base, R"({"node_backend":"wireguard"})").nodeBackend, "wireguard");
  for (const char* backend : {"coordinated", "wireguard"}) {
    base.nodeBackend = backend;
    setSettings(base);
    auto n = createNode(NodeOptions{dir.path, "http://127.0.0.1:9", "", "linux-t", {}});
    ASSERT_TRUE(n.ok()) << backend;
    (*n)->close();
  }
  base.nodeBackend = "tailnet";
  setSettings(base);
  auto bad = createNode(NodeOptions{dir.path, "http://127.0.0.1:9", "", "linux-t", {}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "node: no such backend: \"tailnet\"");
}

}  // namespace
}  // namespace tvx::linknet
