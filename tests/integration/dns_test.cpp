// The in-process name server answering a real DNS client: dig over TCP against a loopback front
// that serves answerNames on every connection it accepts.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "linknet/dns_answer.h"
#include "linknet/lookup.h"
#include "linknet/resolver.h"
#include "linknet/socket.h"
#include "linknet/uplink.h"
#include "platform/interrupted.h"
#include "platform/process.h"
#include "support/fake_name_server.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;

class NameServerFront {
 public:
  // Gtest's fatal assertions cannot be used in a constructor, so a failed listen is recorded with
  // EXPECT and the constructor returns early. The object is then still destructible, with port_ at
  // 0 and no accept thread running.
  explicit NameServerFront(LookupFn lookup) : lookup_(std::move(lookup)) {
    auto l = listenTcp("127.0.0.1:0");
    EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.error().text());
    if (!l.ok()) return;
    listener_ = std::move(*l);
    port_ = localPort(listener_);
    // The thread starts last because acceptAll reads listener_ at once, so the socket must already
    // be in place.
    accepter_ = std::jthread([this] { acceptAll(); });
  }
  // dig closes its connections, so every served one has ended or ends at once.
  ~NameServerFront() {
    // acceptAll does not look at a stop token, so the shutdown is what wakes the blocked accept4
    // and makes it fail. Assigning an empty jthread then joins the accept thread. Without the
    // shutdown first, that join would wait for ever.
    listener_.shutdownBoth();
    accepter_ = {};
  }
  int port() const { return port_; }

 private:
  void acceptAll() {
    for (;;) {
      // An error that remains after the retry ends the loop, and this is also the normal way out
      // when the destructor shuts the listener down.
      int fd = tvx::platform::retryInterrupted([&] { return ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC); });
      if (fd < 0) return;
      // The descriptor and the lookup are copied into the lambda, so a serving thread uses neither
      // the loop's variable nor the member. Finished threads stay in the vector until the front is
      // destroyed.
      served_.emplace_back([fd, lookup = lookup_] { answerNames(Socket(fd), lookup); });
    }
  }

  LookupFn lookup_;
  Socket listener_;
  int port_ = 0;
  // Only the accept thread appends here, so no lock is needed. It has been joined by the
  // destructor's body before this vector is destroyed, which in turn joins the serving threads.
  std::vector<std::jthread> served_;
  std::jthread accepter_;
};

struct Dig {
  std::string status;
  std::vector<std::string> flags;
  std::vector<std::string> answers;  // "name ttl class type data", single-spaced
  // The complete output of the run, the same for each reply of that run, kept for failure
  // messages.
  std::string raw;
};

// Every reply in dig's output, in order.
std::vector<Dig> dig(int port, std::vector<std::string> args) {
  // With a single try, a missing reply shows up as a failure and is not covered by a repeat. The
  // 10 s limit is per query, so even three unanswered queries (30 s) fit within the 60 s given to
  // the process below.
  std::vector<std::string> argv = {"dig", "+tcp", "@127.0.0.1", "-p", std::to_string(port), "+time=10", "+tries=1"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Launch launch;
  launch.argv = argv;
  launch.out = process::Output::Capture;
  launch.err = process::Output::Capture;
  auto run = process::run(launch, 60s);
  EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error().text()) << " (dig comes with the dnsutils package)";
  // An empty list makes the callers' ASSERT on the size stop the test before they index into it.
  if (!run.ok()) return {};
  // dig exits with zero for NXDOMAIN and SERVFAIL too, so this holds for the failure cases as
  // well. It is not fatal: what was printed is still parsed.
  EXPECT_TRUE(run->status.success()) << run->out << run->err;

  std::vector<Dig> replies;
  static const std::regex status(R"(status: ([A-Z]+),)");
  // From ";; flags: qr rd ra; QUERY: 1" this captures "qr rd ra". The leading ";; " keeps out the
  // EDNS line, which has flags of its own.
  static const std::regex flags(R"(;; flags: ([a-z ]*);)");
  bool inAnswer = false;
  for (const auto& line : splitLines(run->out)) {
    std::smatch m;
    if (std::regex_search(line, m, status)) {
      // dig prints the status line before the flags and answers of the same reply, so it opens a
      // new entry and the later branches fill replies.back().
      replies.push_back({m[1], {}, {}, run->out});
    } else if (!replies.empty() && std::regex_search(line, m, flags)) {
      std::string f = m[1];
      std::istringstream words(f);
      for (std::string w; words >> w;) replies.back().flags.push_back(w);
    } else if (line == ";; ANSWER SECTION:") {
      inAnswer = true;
    } else if (inAnswer && !line.empty() && line[0] != ';' && !replies.empty()) {
      std::istringstream fields(line);
      std::string joined;
      for (std::string w; fields >> w;) joined += (joined.empty() ? "" : " ") + w;
      replies.back().answers.push_back(joined);
    } else if (line.empty()) {
      inAnswer = false;
    }
  }
  return replies;
}

bool hasFlag(const Dig& d, const std::string& f) {
  return std::find(d.flags.begin(), d.flags.end(), f) != d.flags.end();
}

// The system as these tests see it, behind the real lookupName with a table of two names.
LookupFn office() {
  struct Sys {
    Result<Addresses> operator()(Deadline, const std::string& family, const std::string& name) const {
      if (name == "known.tavrix.test" && family == "ip4") return Addresses{"192.0.2.9"};
      if (name == "mapped.test") return Addresses{"::ffff:198.51.100.7"};
      // Both families come back whatever was asked, so the AAAA case, which expects only
      // 2001:db8::1, also proves that the other address is filtered out.
      if (name == "v6.test") return Addresses{"2001:db8::1", "192.0.2.1"};
      if (name == "slow.test" || name == "coord.tavrix.test") return Error("lookup " + name + ": i/o timeout");
      // ErrNoSuchHost sets this apart from the timeout above: nowhere.test must give NXDOMAIN, not
      // SERVFAIL.
      return Error("lookup " + name + ": no such host", ErrNoSuchHost);
    }
  };
  AddressTable table = {{"coord.tavrix.test", {"10.1.2.3"}}, {"known.tavrix.test", {"10.9.9.9"}}};
  return
      [table](Deadline d, const std::string& f, const std::string& n) { return lookupNameWith(Sys{}, table, d, f, n); };
}

TEST(DnsWithDig, AnswersCodesAndTimeToLive) {
  NameServerFront front(office());
  struct Case {
    std::vector<std::string> args;
    std::string status;
    std::vector<std::string> answers;
  };
  // A name that exists without an address of the asked type gives NOERROR and no answers, as with
  // AAAA or MX for coord.tavrix.test. The mixed-case row checks that matching ignores case while
  // the reply keeps the spelling of the question.
  const Case cases[] = {
      {{"coord.tavrix.test", "A"}, "NOERROR", {"coord.tavrix.test. 60 IN A 10.1.2.3"}},
      {{"COORD.Tavrix.test", "A"}, "NOERROR", {"COORD.Tavrix.test. 60 IN A 10.1.2.3"}},
      {{"coord.tavrix.test", "AAAA"}, "NOERROR", {}},
      {{"coord.tavrix.test", "MX"}, "NOERROR", {}},
      {{"known.tavrix.test", "A"}, "NOERROR", {"known.tavrix.test. 60 IN A 192.0.2.9"}},
      {{"mapped.test", "A"}, "NOERROR", {"mapped.test. 60 IN A 198.51.100.7"}},
      {{"mapped.test", "AAAA"}, "NOERROR", {}},
      {{"v6.test", "AAAA"}, "NOERROR", {"v6.test. 60 IN AAAA 2001:db8::1"}},
      {{"nowhere.test", "A"}, "NXDOMAIN", {}},
      {{"slow.test", "A"}, "SERVFAIL", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto replies = dig(front.port(), c.args);
    ASSERT_EQ(replies.size(), 1u);
    const Dig& d = replies[0];
    EXPECT_EQ(d.status, c.status) << d.raw;
    EXPECT_EQ(d.answers, c.answers) << d.raw;
    EXPECT_TRUE(hasFlag(d, "qr"));
    EXPECT_TRUE(hasFlag(d, "ra"));
    EXPECT_FALSE(hasFlag(d, "aa"));
    // Answers copy recursion-desired (dig asks for it); failures clear it.
    EXPECT_EQ(hasFlag(d, "rd"), c.status == "NOERROR") << d.raw;
  }
}

TEST(DnsWithDig, RecursionFlagAndSeveralQueriesOnOneConnection) {
  NameServerFront front(office());
  auto plain = dig(front.port(), {"+norecurse", "coord.tavrix.test", "A"});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(hasFlag(plain[0], "rd")) << plain[0].raw;
  EXPECT_EQ(plain[0].answers.size(), 1u);

  // With +keepopen dig sends all three questions over one TCP connection. The NXDOMAIN in the
  // middle shows that a failed lookup does not end the connection for the question after it.
  auto three = dig(front.port(), {"+keepopen", "coord.tavrix.test", "A", "nowhere.test", "A", "v6.test", "AAAA"});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].answers, std::vector<std::string>{"coord.tavrix.test. 60 IN A 10.1.2.3"});
  EXPECT_EQ(three[1].status, "NXDOMAIN");
  EXPECT_EQ(three[2].answers, std::vector<std::string>{"v6.test. 60 IN AAAA 2001:db8::1"});
}

// The whole chain of the app: the machine's own resolver, then the built-in table of the settings.
TEST(DnsWithDig, TheRealLookupWithTheBuildsTable) {
  BuildSettings old = *settings();
  BuildSettings s = old;
  s.builtInAddresses = {{"coord.tavrix.test", {"10.77.0.1"}}};
  setSettings(s);
  {
    NameServerFront front(lookupName);
    auto hosts = dig(front.port(), {"localhost", "A"});
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].status, "NOERROR");
    EXPECT_NE(std::find(hosts[0].answers.begin(), hosts[0].answers.end(), "localhost. 60 IN A 127.0.0.1"),
              hosts[0].answers.end())
        << hosts[0].raw;

    // Invented names the machine's DNS cannot know, whether it says so or stays silent.
    auto builtIn = dig(front.port(), {"coord.tavrix.test", "A"});
    ASSERT_EQ(builtIn.size(), 1u);
    EXPECT_EQ(builtIn[0].answers, std::vector<std::string>{"coord.tavrix.test. 60 IN A 10.77.0.1"}) << builtIn[0].raw;
    auto none = dig(front.port(), {"coord.tavrix.test", "AAAA"});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].status, "NOERROR");
    EXPECT_TRUE(none[0].answers.empty());
  }
  setSettings(old);
}

// A silent system DNS costs each lookup its 4 s; the A and AAAA questions of one probe are asked
// at once, so the built-in address is still found and dialled within the probe's 8 s.
TEST(SilentSystemDns, AProbeOfABuiltInNameGetsThroughWithinItsLimit) {
  // Takes every question and answers none, as a name server that went silent.
  testing::FakeNameServer dns({}, {0, {}, true});
  auto listener = listenTcp("127.0.0.1:0");
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  const std::string servers = dns.address();
  const AddressTable table{{"coord.tavrix.test", {"127.0.0.1"}}};
  StubResolver resolver([&](Deadline d, const std::string& family, const std::string& name) {
    auto system = [&](Deadline sd, const std::string& f, const std::string& n) {
      return systemLookupVia(servers, sd, f, n);
    };
    return lookupNameWith(system, table, d, family, name);
  });
  EXPECT_TRUE(dialProbe("coord.tavrix.test:" + std::to_string(localPort(*listener)), 8000ms, resolver));
  EXPECT_GE(dns.queries(), 2) << "the system's name server was asked";
}

}  // namespace
}  // namespace tvx::linknet
