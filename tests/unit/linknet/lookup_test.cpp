/*
 * Checks name lookup layer by layer. lookupNameWith asks a system resolver first, here a
 * TableLookup that records its calls, and turns to the address table when that yields no address.
 * systemLookupVia is then run against a FakeNameServer or a port where nobody answers, and
 * UseBuiltInAddresses against the NodeSettings that hold the resolver. Throughout, "no such host"
 * must stay distinct from other failures. Deadlines are points on the steady clock, not durations.
 */
#include "linknet/lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "core/text.h"
#include "linknet/dns_message.h"
#include "linknet/node.h"
#include "support/fake_name_server.h"
#include "unit/linknet/dns_fixtures.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using testing::FakeNameServer;
using testing::found;
using testing::notFound;
using testing::TableLookup;
using testing::timedOut;

// A name asked for in a family, and what the lookup should give: its addresses, or an error
// that is or is not "no such host".
struct Case {
  std::string family;
  std::string name;
  std::vector<std::string> want;
  // With none and an empty want, the lookup must succeed and give no addresses, which is not the
  // same as missing.
  enum { none, missing, other } error;
};

// An ASSERT that fails here leaves only this helper, so the caller's loop goes on with the next
// case and its trace names the one that failed. Addresses are compared in order.
void expectAnswer(const Result<Addresses>& r, const Case& c) {
  if (c.error == Case::none) {
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.want);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(isError(r.error(), ErrNoSuchHost), c.error == Case::missing) << r.error().text();
  }
}

// Counts from the moment of the call, so two calls with the same span give different deadlines.
Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

TEST(LookupName, TheSystemFirstThenTheTable) {
  const AddressTable table = {
      {"coord.tavrix.test", {"10.1.2.3"}},
      {"both.tavrix.test", {"10.4.5.6", "2001:db8::6"}},
  };
  TableLookup system;
  // Names not entered here are "not found", which is what nowhere.test and the ip6 query for
  // coord.tavrix.test get from the system. The latter is in the table, so its error is dropped and
  // an empty success remains.
  system.on("ip4", "known.test", found({"192.0.2.9"}))
      .on("ip4", "coord.tavrix.test", timedOut("coord.tavrix.test"))
      .on("ip4", "both.tavrix.test", found({}))  // no error, no address
      .on("ip6", "both.tavrix.test", timedOut("both.tavrix.test"))
      .on("ip4", "slow.test", timedOut("slow.test"))
      .on("ip4", "quiet.test", found({}));
  // The system's answer wins even for a name of the table.
  AddressTable withKnown = table;
  withKnown["known.test"] = {"10.0.0.1"};

  const Case cases[] = {
      {"ip4", "known.test", {"192.0.2.9"}, Case::none},
      {"ip4", "coord.tavrix.test", {"10.1.2.3"}, Case::none},
      {"ip4", "COORD.Tavrix.test.", {"10.1.2.3"}, Case::none},
      {"ip6", "coord.tavrix.test", {}, Case::none},  // in the table, no IPv6 there: nothing, no error
      {"ip4", "both.tavrix.test", {"10.4.5.6"}, Case::none},
      {"ip6", "both.tavrix.test", {"2001:db8::6"}, Case::none},
      {"ip4", "nowhere.test", {}, Case::missing},  // the system's own error, identity kept
      {"ip4", "slow.test", {}, Case::other},
      {"ip4", "quiet.test", {}, Case::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family + " " + c.name);
    expectAnswer(lookupNameWith(system.fn(), withKnown, in(10s), c.family, c.name), c);
  }
}

TEST(LookupName, AsksTheSystemForTheCleanNameWithinFourSeconds) {
  TableLookup system;
  // The table is empty and the system knows no names, so both lookups fail; what matters is the
  // name and deadline that the system was handed.
  auto r = lookupNameWith(system.fn(), {}, in(10s), "ip4", "Svc.TAVRIX.Test.");
  EXPECT_FALSE(r.ok());
  r = lookupNameWith(system.fn(), {}, in(1s), "ip6", "two.dots..");
  EXPECT_FALSE(r.ok());
  auto calls = system.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "svc.tavrix.test");
  EXPECT_EQ(calls[0].family, "ip4");
  // The bound is taken after the call, so it can only lie later than the deadline it checks. The
  // lower bound leaves half a second for the time that has passed since.
  EXPECT_LE(calls[0].deadline, in(4s)) << "four seconds at most";
  EXPECT_GE(calls[0].deadline, in(3500ms));
  EXPECT_EQ(calls[1].name, "two.dots.") << "only one trailing dot goes";
  // The caller gave one second, less than the four allowed, so the earlier deadline is the one
  // passed on.
  EXPECT_LE(calls[1].deadline, in(1s)) << "never past the caller's deadline";
}

TEST(SystemLookup, ReadsTheHostsFile) {
  auto r = systemLookup(in(5s), "ip4", "localhost");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Searched for and not compared whole, because the hosts file of the machine may list more
  // addresses for localhost.
  EXPECT_NE(std::find(r->begin(), r->end(), "127.0.0.1"), r->end());
}

TEST(SystemLookup, NumericAndMalformedNamesNeedNoServer) {
  // The name servers are a port where nothing answers, so only an answer without them passes.
  const std::string nobody = "127.0.0.1:9";
  auto v4 = systemLookupVia(nobody, in(2s), "ip4", "192.0.2.5");
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(*v4, Addresses{"192.0.2.5"});
  auto v6 = systemLookupVia(nobody, in(2s), "ip6", "2001:db8::5");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(*v6, Addresses{"2001:db8::5"});
  // An IPv6 address asked for as ip4, a zero byte, an empty label, an empty name, a label of 64
  // bytes where DNS allows 63, and a space. The length 13 is given because the text would
  // otherwise end at the zero byte.
  for (const std::string& name : {std::string("::1"), std::string("bad\0name.test", 13), std::string("a..test"),
                                  std::string(""), std::string(64, 'x') + ".test", std::string("sp ace.test")}) {
    auto r = systemLookupVia(nobody, in(2s), "ip4", name);
    ASSERT_FALSE(r.ok()) << quoted(name);
    EXPECT_TRUE(isError(r.error(), ErrNoSuchHost)) << r.error().text();
  }
  // A family other than ip4 and ip6 is refused even for a name that the hosts file knows.
  EXPECT_FALSE(systemLookup(in(2s), "tcp", "localhost").ok());
}

TEST(SystemLookup, TellsNotFoundFromOtherFailures) {
  // Each entry holds the response code, the addresses and whether the server keeps silent. The
  // names end in a dot, as they do in a full DNS name, while the cases below ask without it.
  FakeNameServer server({
      {"found.test.", {0, {"192.0.2.44", "192.0.2.45"}, false}},
      {"six.test.", {0, {"2001:db8::44"}, false}},
      {"empty.test.", {0, {}, false}},
      {"broken.test.", {dns::rcodeServerFailure, {}, false}},
      {"refused.test.", {5, {}, false}},
      {"silent.test.", {0, {}, true}},
  });
  const Case cases[] = {
      {"ip4", "found.test", {"192.0.2.44", "192.0.2.45"}, Case::none},
      {"ip6", "six.test", {"2001:db8::44"}, Case::none},
      {"ip4", "gone.test", {}, Case::missing},   // name error
      {"ip4", "empty.test", {}, Case::missing},  // the name has no address of this family
      {"ip4", "broken.test", {}, Case::other},
      {"ip4", "refused.test", {}, Case::other},
      {"ip4", "silent.test", {}, Case::other},  // a time-out is no "not found"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family + " " + c.name);
    // The 600 ms are used up only by the silent name; the others are answered at once.
    expectAnswer(systemLookupVia(server.address(), in(600ms), c.family, c.name), c);
  }
  // Makes sure that the answers came from this server and not from the machine's own resolver.
  EXPECT_GT(server.queries(), 0);
}

TEST(SystemLookup, GivesUpAtTheDeadline) {
  FakeNameServer server({{"silent.test.", {0, {}, true}}});
  auto start = std::chrono::steady_clock::now();
  // The deadline is derived from the same start that the elapsed time is measured from. The limit
  // of 3 s is far above 300 ms, so a busy machine does not fail the test.
  auto r = systemLookupVia(server.address(), start + 300ms, "ip4", "silent.test");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("i/o timeout"), std::string::npos) << r.error().text();
  // c-ares on its own would wait its full time-out and retries (several seconds) first.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(UseBuiltInAddresses, SetsTheNodeResolverOnce) {
  NodeSettings library;
  EXPECT_FALSE(library.resolver()) << "a node asks the system until the app says otherwise";
  UseBuiltInAddresses(library);
  // Copied out before the resolver is replaced below, and asked with a trailing dot, which must be
  // removed for the hosts file to match.
  LookupFn installed = library.resolver();
  ASSERT_TRUE(installed);
  auto r = installed(in(5s), "ip4", "localhost.");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(std::find(r->begin(), r->end(), "127.0.0.1"), r->end());

  TableLookup other;
  // A different resolver is put in after the first call. If the second call installed the built-in
  // one again, this table would never see marker.test.
  library.setResolver(other.fn());
  UseBuiltInAddresses(library);
  (void)library.resolver()(in(1s), "ip4", "marker.test");
  EXPECT_EQ(other.calls().size(), 1u) << "a later call leaves the resolver alone";

  NodeSettings second;
  EXPECT_FALSE(second.resolver()) << "settings of one app do not reach another";
}

TEST(NodeSettings, LogUploadSwitch) {
  NodeSettings library;
  EXPECT_TRUE(library.logUpload());
  library.setLogUpload(false);
  EXPECT_FALSE(library.logUpload());
  // Checked while the first object is switched off, so a switch shared between objects would show
  // here.
  EXPECT_TRUE(NodeSettings().logUpload());
  library.setLogUpload(true);
  EXPECT_TRUE(library.logUpload());
}

}  // namespace
}  // namespace tvx::linknet
