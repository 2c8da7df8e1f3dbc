/*
 * Checks name lookup through a stub resolver fed from a table of canned answers, and at the end
 * through the full resolver chain. The table fixture hands out a lookup function, the resolver
 * calls it with family and name, and the fixture's call log then shows what was asked. The cases
 * cover merging of address families, telling an unknown name from a failed lookup, numeric input,
 * a lookup that hangs past its deadline, and concurrent callers.
 */
#include "linknet/resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "unit/linknet/dns_fixtures.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using testing::found;
using testing::TableLookup;
using testing::timedOut;

Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// Keys end in a dot because the resolver passes names on in that form, although the tests ask
// without it. A name absent from the table counts as not found, which differs from the timed-out
// entries.
TableLookup office() {
  TableLookup t;
  t.on("ip4", "svc.tavrix.test.", found({"10.1.2.3", "10.1.2.4"}))
      .on("ip6", "svc.tavrix.test.", found({"2001:db8::5"}))
      .on("ip4", "coord.tavrix.test.", found({"10.7.7.7"}))
      .on("ip6", "coord.tavrix.test.", found({}))
      .on("ip4", "slow.test.", timedOut("slow.test"))
      .on("ip6", "slow.test.", timedOut("slow.test"));
  return t;
}

TEST(StubResolver, AnswersThroughTheInProcessNameServer) {
  TableLookup lookup = office();
  StubResolver r(lookup.fn());
  struct Case {
    std::string family;
    std::string name;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ip4", "svc.tavrix.test", {"10.1.2.3", "10.1.2.4"}},
      {"ip6", "svc.tavrix.test", {"2001:db8::5"}},
      {"ip", "svc.tavrix.test", {"10.1.2.3", "10.1.2.4", "2001:db8::5"}},
      {"ip", "coord.tavrix.test", {"10.7.7.7"}},  // AAAA answered empty: the A records suffice
  };
  for (const auto& c : cases) {
    auto got = r.lookup(in(5s), c.family, c.name);
    ASSERT_TRUE(got.ok()) << c.family << " " << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.family << " " << c.name;
  }
  // The in-process server asked with the name as a DNS question carries it.
  auto calls = lookup.calls();
  // Guards the index below. The first recorded call belongs to the first case, which asks for ip4
  // alone, so family and name are both known.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].name, "svc.tavrix.test.");
  EXPECT_EQ(calls[0].family, "ip4");
}

TEST(StubResolver, KeepsNotFoundApartFromFailures) {
  TableLookup lookup = office();
  StubResolver r(lookup.fn());
  struct Case {
    std::string family;
    std::string name;
    bool notFound;
  };
  const Case cases[] = {
      {"ip4", "nowhere.test", true},                                      // code 3
      {"ip", "nowhere.test", true},  {"ip6", "coord.tavrix.test", true},  // no AAAA record
      {"ip4", "slow.test", false},                                        // code 2
      {"ip", "slow.test", false},
  };
  for (const auto& c : cases) {
    auto got = r.lookup(in(5s), c.family, c.name);
    ASSERT_FALSE(got.ok()) << c.family << " " << c.name;
    EXPECT_EQ(isError(got.error(), ErrNoSuchHost), c.notFound) << got.error().text();
  }
}

TEST(StubResolver, NumericAddressesNeedNoLookup) {
  TableLookup lookup;
  StubResolver r(lookup.fn());
  // valueOr turns a failure into an empty list, so a failed lookup shows up as a mismatch instead
  // of an access to a missing value. Brackets around an IPv6 address are dropped in the answer.
  EXPECT_EQ(r.lookup(in(1s), "ip", "192.0.2.8").valueOr({}), Addresses{"192.0.2.8"});
  EXPECT_EQ(r.lookup(in(1s), "ip", "[::1]").valueOr({}), Addresses{"::1"});
  EXPECT_EQ(r.lookup(in(1s), "ip6", "::1").valueOr({}), Addresses{"::1"});
  // A numeric address of the other family is an error, and so is an unknown family, in both cases
  // without asking the table.
  EXPECT_FALSE(r.lookup(in(1s), "ip4", "::1").ok());
  EXPECT_FALSE(r.lookup(in(1s), "udp", "a.test").ok());
  EXPECT_TRUE(lookup.calls().empty());
}

TEST(StubResolver, GivesUpAtTheDeadline) {
  // Shared with the lookup function by value, because the hanging lookup can still be running
  // after the resolver has answered and this test has returned.
  auto release = std::make_shared<Event>();
  LookupFn stuck = [release](Deadline, const std::string&, const std::string&) -> Result<Addresses> {
    release->wait(10s);
    return Addresses{"10.0.0.1"};
  };
  StubResolver r(stuck);
  auto start = std::chrono::steady_clock::now();
  auto got = r.lookup(start + 200ms, "ip4", "stuck.test");
  auto took = std::chrono::steady_clock::now() - start;
  // Set after the time is taken and before the assertions, so the hanging lookup is let go even
  // when ASSERT_FALSE leaves the test early.
  release->set();
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(isError(got.error(), ErrNoSuchHost)) << got.error().text();
  EXPECT_LT(took, 5s) << "the caller does not wait for the server task";
}

TEST(StubResolver, ServesLookupsFromManyTasks) {
  TableLookup lookup = office();
  StubResolver r(lookup.fn());
  std::vector<std::jthread> tasks;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        auto got = r.lookup(in(5s), "ip", "svc.tavrix.test");
        // Two IPv4 addresses plus one IPv6 address make 3. Eight threads with five lookups each
        // give the 40 expected below.
        if (got.ok() && got->size() == 3) ++good;
      }
    });
  }
  // Destroying a jthread joins it, so the counter is final when it is read and the captured
  // references outlive their users.
  tasks.clear();
  EXPECT_EQ(good.load(), 40);
}

TEST(ResolverLookup, FindsHostsFileNamesThroughTheWholeChain) {
  auto got = resolverLookup(in(10s), "ip4", "localhost");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_NE(std::find(got->begin(), got->end(), "127.0.0.1"), got->end());
}

}  // namespace
}  // namespace tvx::linknet
