// The demo office's PCs as the app finds them: presence, the desktop port, the page through the
// forwarder, and changes made while the office runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "support/office_sim.h"
#include "linknet/forwarder.h"
#include "linknet/http_client.h"
#include "linknet/line.h"
#include "linknet/machines.h"
#include "platform/process.h"
#include "support/fake_node.h"
#include "support/free_address.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Addresses of this run's own, so offices of tests running side by side do not meet.
std::string runPrefix() {
  int pid = static_cast<int>(::getpid());
  // The second number runs from 100 to 249 and the third from 0 to 249: pid 12345 gives 45 and 82,
  // so the prefix is "127.145.82.". Two processes share a prefix when their pids differ by a
  // multiple of 37500. Callers append the last number themselves.
  return fmt::format("127.{}.{}.", 100 + pid % 150, (pid / 150) % 250);
}

// The demo office through the shared launcher, with the calls these tests make of it.
class Office {
 public:
  // The description goes to the simulator as text and its ready answer comes back the same way, so
  // the tests work with a single JSON type. A failed start throws, because a constructor has no
  // result to return.
  explicit Office(const Json& description) {
    auto sim = itest::OfficeSim::start(json::Json::parse(description.dump()));
    if (!sim) throw std::runtime_error(sim.error().text());
    sim_ = std::move(*sim);
    // A copy taken once at the start: a later change() does not touch it.
    ready = Json::parse(json::dump(sim_->ready()));
  }
  // From `ready`, which a test extends when it adds a PC.
  std::string address(const std::string& pc) const {
    // Names are compared exactly, case included, so a caller must use the form in which the office
    // lists them.
    for (const auto& p : ready["pcs"]) {
      if (p["name"] == pc) return p["address"];
    }
    // nodeFor takes the empty string to mean that there is no such PC.
    return "";
  }
  // Sends a partial description of one PC and returns the office's answer, parsed. A name the
  // office has is changed; a new name adds a PC, as the OfficeChanges tests show.
  Json change(const Json& body) {
    auto got = sim_->adminPost("/_sim/pc", json::Json::parse(body.dump()));
    if (!got) throw std::runtime_error(got.error().text());
    return Json::parse(got->body);
  }

  Json ready;

 private:
  std::unique_ptr<itest::OfficeSim> sim_;
};

// A node that reaches each PC at the address the office gave it.
std::shared_ptr<testing::FakeNode> nodeFor(const Office& office) {
  auto node = std::make_shared<testing::FakeNode>();
  // The lambda keeps a reference, so the office must outlive the node. The address is looked up at
  // each dial, which lets a node reach a PC that was added to `ready` after the node was made.
  node->onDial([&office](const std::string& name, int port, Deadline deadline) -> Result<Socket> {
    std::string ip = office.address(name);
    if (ip.empty()) return Error("dial " + name + ": no such peer");
    // The connection is a real one to the PC's loopback address, on the port asked for and under
    // the caller's deadline.
    return dialTcp(ip, port, deadline);
  });
  return node;
}

// One office serves the whole suite; tests that switch or add PCs use OfficeChanges, which starts
// a new one each time. The PCs stand for a user at the console, a remote user, a PC that is off,
// one that gives no presence and one whose state the app does not accept.
class OfficePcs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string p = runPrefix();
    office_ = new Office(
        Json{{"pcs",
              {{{"name", "studio-pc"},
                {"address", p + "2"},
                {"presence", {{"state", "console"}, {"user", "Anna"}}},
                {"lang", "it"}},
               {{"name", "busy-pc"}, {"address", p + "3"}, {"presence", {{"state", "remote"}, {"user", "Bo"}}}},
               {{"name", "off-pc"}, {"address", p + "4"}, {"online", false}},
               {{"name", "quiet-pc"}, {"address", p + "5"}, {"no_presence", true}},
               {{"name", "odd-pc"}, {"address", p + "6"}, {"presence", {{"state", "busy"}, {"user", "X"}}}}}}});
  }
  static void TearDownTestSuite() {
    delete office_;
    office_ = nullptr;
  }
  static inline Office* office_ = nullptr;
  // gtest runs SetUpTestSuite before it builds the first fixture, so office_ is set by the time
  // this initializer dereferences it.
  std::shared_ptr<testing::FakeNode> node = nodeFor(*office_);
};

TEST_F(OfficePcs, PresenceOfEachKindOfPC) {
  struct {
    std::string pc;
    bool ok;
    std::string state, user;
  } cases[] = {
      {"studio-pc", true, "console", "Anna"},
      {"busy-pc", true, "remote", "Bo"},
      {"off-pc", false, "", ""},
      {"quiet-pc", false, "", ""},
      {"odd-pc", false, "", ""},
  };
  for (const auto& c : cases) {
    // odd-pc has a user and a state, "busy", yet the result must be not ok with both texts empty:
    // nothing of a refused answer may reach the caller.
    auto a = WhoIsIn(node, c.pc, 3s);
    EXPECT_EQ(a.ok, c.ok) << c.pc;
    EXPECT_EQ(a.state, c.state) << c.pc;
    EXPECT_EQ(a.user, c.user) << c.pc;
  }
}

TEST_F(OfficePcs, TheDesktopPortAnswersWhileThePCIsOn) {
  // Office::address knows this PC as "studio-pc", so the check passes only if the name arrives at
  // the dial handler in lower case.
  EXPECT_TRUE(ReachableFor(node, "STUDIO-PC", 3389, 11s, 2s));
  // A PC that gives no presence still counts as reachable: the two checks are independent.
  EXPECT_TRUE(ReachableFor(node, "quiet-pc", 3389, 11s, 2s));
  EXPECT_FALSE(ReachableFor(node, "off-pc", 3389, 1s, 200ms));
  // MeasureLine tells of a failure by a text in Err, so that is checked before the time.
  Line line = MeasureLine(node, "busy-pc", 10s);
  EXPECT_TRUE(line.Err.empty()) << line.Err;
  EXPECT_GT(line.RTT, 0ns);
  EXPECT_FALSE(MeasureLine(node, "off-pc", 2s).Err.empty());
}

// One HTTP/1.0 exchange through a local port.
std::string fetch(const std::string& local, const std::string& request) {
  std::string host;
  int port = 0;
  splitHostPort(local, host, port);
  auto s = dialTcp(host, port, std::chrono::steady_clock::now() + 5s);
  // Failures give an empty string, so the caller's search for some text fails with an ordinary
  // test message.
  if (!s.ok()) return "";
  s->setReadTimeout(10s);
  if (!s->writeAll(request)) return "";
  std::string out;
  char buf[4096];
  // The end of the stream marks the end of the reply. The requests are HTTP/1.0 without
  // keep-alive, so the server closes after answering and read gives 0. A read error also ends the
  // loop and leaves what had arrived by then.
  for (long n; (n = s->read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST_F(OfficePcs, ThePageAndItsServicesComeThroughTheForwarder) {
  Forwarder fwd(node);
  std::string page = tvx::testing::freeLoopbackAddress(), scale = tvx::testing::freeLoopbackAddress();
  // Each Reach ties one local address to one port number; the SetPC call below then chooses the PC
  // for both.
  ASSERT_TRUE(fwd.Reach(page, 8765, nullptr).ok());
  ASSERT_TRUE(fwd.Reach(scale, 8768, nullptr).ok());
  fwd.SetPC("studio-pc");
  // Without a query the page uses the PC's own "lang", here Italian; ?lang=de further down
  // overrides it for that request.
  std::string plain = fetch(page, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(plain.starts_with("HTTP/1.1 200")) << plain.substr(0, 80);
  EXPECT_NE(plain.find("<html lang=\"it\""), std::string::npos);
  std::string german = fetch(page, "GET /?lang=de HTTP/1.0\r\n\r\n");
  EXPECT_NE(german.find("<html lang=\"de\""), std::string::npos);
  // The PC's own words for who is on it, in the page's language.
  EXPECT_NE(plain.find("<p id=\"presenza\">Anna sta lavorando su questo PC</p>"), std::string::npos) << plain;
  EXPECT_NE(german.find("<p id=\"presenza\">Anna arbeitet an diesem PC</p>"), std::string::npos) << german;
  // The app's page script works on these ids: page_script_test.cpp expects the settings button
  // right after `parla`, the version inside `piede` and `soloapp` hidden.
  for (const char* id : {"desktop", "soloapp", "parla", "piede"}) {
    EXPECT_NE(german.find(fmt::format("id=\"{}\"", id)), std::string::npos) << id;
  }
  std::string s = fetch(scale, "GET /api/scala HTTP/1.0\r\n\r\n");
  EXPECT_NE(s.find("{\"percento\":100}"), std::string::npos) << s;
  std::string knock = fetch(page,
                            "POST /api/bussa HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 22\r\n\r\n"
                            "{\"chi\":\"Anna\",\"da\":\"m\"}");
  EXPECT_NE(knock.find("\"entra\":true"), std::string::npos) << knock;
}

// Each presence the page can be given, worded as the PC's page would; outside text stays text.
TEST(OfficePresenceWords, EachStateInThePagesLanguage) {
  // Besides the plain states, the table holds the fallbacks: no user becomes "Someone", a state
  // the page does not know becomes "Status unknown", and Japanese gets the English words. In the
  // last row the name contains {u}, which must come out unchanged and not be filled in, while its
  // angle brackets are escaped.
  struct Case {
    const char *lang, *state, *user, *said;
  } cases[] = {
      {"en", "nobody", "", "Free: nobody is signed in"},
      {"en", "console", "Anna", "Anna is working at this PC"},
      {"en", "console", "", "Someone is working at this PC"},
      {"en", "remote", "Bo", "Bo is connected from elsewhere"},
      {"en", "locked", "", "Locked: nobody is working on it"},
      {"en", "away", "Anna", "Free: Anna is away from the desk"},
      {"en", "busy", "X", "Status unknown"},
      {"fr", "nobody", "", "Libre : personne n\u2019est connect\u00e9"},
      {"es", "remote", "", "Alguien trabaja a distancia"},
      {"ja", "console", "Anna", "Anna is working at this PC"},
      {"en", "console", "<b>{u}</b>", "&lt;b&gt;{u}&lt;/b&gt; is working at this PC"},
  };
  std::string p = runPrefix();
  Json pcs = Json::array();
  // All cases live in one office, a PC for each: case 0 is pc-0 at .30 and case 10 is pc-10 at
  // .40. The loop below finds them again by the same sum.
  for (std::size_t i = 0; i < std::size(cases); i++) {
    pcs.push_back({{"name", fmt::format("pc-{}", i)},
                   {"address", p + std::to_string(30 + i)},
                   {"presence", {{"state", cases[i].state}, {"user", cases[i].user}}},
                   {"lang", cases[i].lang}});
  }
  Office office(Json{{"pcs", pcs}});
  for (std::size_t i = 0; i < std::size(cases); i++) {
    // Straight to the PC's page port, with no node or forwarder between. The path is bare, so the
    // language comes from the description.
    std::string page = fetch(p + std::to_string(30 + i) + ":8765", "GET / HTTP/1.0\r\n\r\n");
    // Both tags belong to the search, so the paragraph must hold these words and nothing more.
    EXPECT_NE(page.find(std::string("<p id=\"presenza\">") + cases[i].said + "</p>"), std::string::npos)
        << cases[i].lang << " " << cases[i].state << ": " << page;
  }
}

// The RDP server shows its display at the display's size, so the PC's screen is made as given.
TEST(OfficeDesktops, APCsScreenHasTheSizeItsDescriptionGives) {
  Office office(Json{{"pcs",
                      {{{"name", "wide-pc"},
                        {"address", runPrefix() + "40"},
                        {"windows", {{"user", "anna"}, {"password", "pw-1"}, {"screen", "1088x680"}}}}}}});
  // The "windows" part of the description gives the PC a desktop, and the ready answer lists it
  // with the name of its X display.
  ASSERT_EQ(office.ready["desktops"].size(), 1u) << office.ready.dump();
  // Asks the X server itself for its size, so xdpyinfo must be installed where the test runs.
  auto info = process::run(process::Launch{.argv = {"xdpyinfo", "-display", office.ready["desktops"][0]["display"]},
                                           .out = process::Output::Capture,
                                           .err = process::Output::Capture},
                           10s);
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info->out.find("dimensions:    1088x680 pixels"), std::string::npos) << info->out << info->err;
}

// Each test changes its PC, so each gets a new office. `office` is declared before `node`, whose
// dial handler refers to it, and so is destroyed after it.
class OfficeChanges : public ::testing::Test {
 protected:
  Office office{Json{{"pcs", {{{"name", "pc-1"}, {"address", runPrefix() + "20"}}}}}};
  std::shared_ptr<testing::FakeNode> node = nodeFor(office);
};

TEST_F(OfficeChanges, ASwitchedOffPCStopsAnsweringAndComesBack) {
  // Proves that the PC answered before the change, so the failure below is due to switching it
  // off.
  ASSERT_TRUE(WhoIsIn(node, "pc-1", 3s).ok);
  office.change({{"name", "pc-1"}, {"online", false}});
  EXPECT_FALSE(WhoIsIn(node, "pc-1", 3s).ok);
  EXPECT_FALSE(ReachableFor(node, "pc-1", 3389, 1s, 200ms));
  // One request both switches the PC on and gives it a new presence; the checks below look for
  // both effects.
  office.change({{"name", "pc-1"}, {"online", true}, {"presence", {{"state", "locked"}, {"user", "Cy"}}}});
  auto a = WhoIsIn(node, "pc-1", 3s);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.state, "locked");
  EXPECT_EQ(a.user, "Cy");
  EXPECT_TRUE(ReachableFor(node, "pc-1", 3389, 11s, 2s));
}

TEST_F(OfficeChanges, AnAnswerThatIsNoPresenceCountsAsNone) {
  // The raw text stands in for the PC's presence answer. This one opens with an HTTP error and
  // carries HTML, so it must not be read as a presence.
  office.change({{"name", "pc-1"}, {"presence_raw", "HTTP/1.0 500 Oops\r\n\r\n<html>down</html>"}});
  EXPECT_FALSE(WhoIsIn(node, "pc-1", 3s).ok);
  // A bare object with a state is enough: the user may be left out.
  office.change({{"name", "pc-1"}, {"presence_raw", "{\"state\":\"away\"}"}});
  auto a = WhoIsIn(node, "pc-1", 3s);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.state, "away");
}

TEST_F(OfficeChanges, APCAddedWhileTheOfficeRunsAnswers) {
  Json pc = office.change({{"name", "New-PC"}, {"address", runPrefix() + "21"}, {"presence", {{"state", "nobody"}}}});
  // The office answers with the name in lower case. That form goes into `ready` below, because
  // address() compares exactly and the dial would otherwise find no peer.
  EXPECT_EQ(pc["name"], "new-pc");
  // The node of this test learns the address from the ready file's form of the answer.
  office.ready["pcs"].push_back({{"name", "new-pc"}, {"address", pc["address"]}});
  auto a = WhoIsIn(node, "new-pc", 3s);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.state, "nobody");
}

}  // namespace
}  // namespace tvx::linknet
