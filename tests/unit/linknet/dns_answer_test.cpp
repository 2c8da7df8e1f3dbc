/*
 * Feeds hand-made DNS queries to answerName, which turns one message into one response, and to
 * answerNames, which serves length-prefixed messages on a stream, and parses what comes back.
 * Lookups answer from tables in memory, so the results do not depend on the machine's resolver.
 * Office puts such a table behind the real lookupNameWith to test how system and built-in
 * addresses combine, while other tests hand a lookup over directly. Served runs answerNames on a
 * thread at one end of a socket pair; that thread ends when the client stops writing or sends
 * something that cannot be answered.
 */
#include "linknet/dns_answer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "linknet/dns_message.h"
#include "linknet/lookup.h"
#include "unit/linknet/dns_fixtures.h"

namespace tvx::linknet {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::Answer;
using testing::found;
using testing::makeQuery;
using testing::notFound;
using testing::TableLookup;
using testing::timedOut;

constexpr std::uint16_t typeMX = 15;

// The system as the tests see it, behind the real lookupName with a built-in table of one name.
struct Office {
  TableLookup system;
  AddressTable table{{"coord.tavrix.test", {"10.1.2.3"}}};

  Office() {
    // These names have no final dot although answerName passes one on: the fixture matches names
    // exactly, so the entries are found only because lookupNameWith drops the dot first. The
    // timeout for the first name shows that the built-in table steps in after any failure, not
    // just after "no such host".
    system.on("ip4", "coord.tavrix.test", timedOut("coord.tavrix.test"))
        .on("ip6", "coord.tavrix.test", notFound("coord.tavrix.test"))
        .on("ip4", "known.tavrix.test", found({"192.0.2.9"}))
        .on("ip4", "slow.test", timedOut("slow.test"))
        .on("ip4", "mapped.test", found({"::ffff:198.51.100.7"}))
        .on("ip6", "mapped.test", found({"::ffff:198.51.100.7"}))
        .on("ip4", "mixed.test", found({"192.0.2.1", "2001:db8::1", "192.0.2.2"}))
        .on("ip6", "mixed.test", found({"192.0.2.1", "2001:db8::1"}));
    // An address different from the system's, so the result tells which source answered.
    table["known.tavrix.test"] = {"10.9.9.9"};
  }

  LookupFn lookup() const {
    // The table is copied, but the system's lookup shares its state with `system`, so calls made
    // through this function still show in `system.calls()`.
    return [sys = system.fn(), t = table](Deadline d, const std::string& f, const std::string& n) {
      return lookupNameWith(sys, t, d, f, n);
    };
  }
};

std::string addressText(const dns::Record& r) {
  char buf[64] = {};
  // The length is checked because inet_ntop reads 4 or 16 bytes whatever the string holds. Data
  // that fits neither type leaves the buffer zeroed and gives an empty text, which then fails the
  // comparison.
  if (r.type == dns::typeA && r.data.size() == 4) ::inet_ntop(AF_INET, r.data.data(), buf, sizeof buf);
  if (r.type == dns::typeAAAA && r.data.size() == 16) ::inet_ntop(AF_INET6, r.data.data(), buf, sizeof buf);
  return buf;
}

TEST(AnswerName, AnswersFromTheSystemAndTheBuiltInTable) {
  struct Case {
    std::string name;
    std::uint16_t type;
    std::uint8_t rcode;
    std::vector<std::string> addresses;
  };
  // Code 3 means the name does not exist and 2 that the lookup failed in another way, while 0 with
  // no addresses means the name is known but has none of the type asked. The lookups for
  // mixed.test. return both families, so the answer has to be filtered by the type of the
  // question.
  const Case cases[] = {
      {"coord.tavrix.test.", dns::typeA, 0, {"10.1.2.3"}},   // system failed: the table answers
      {"Coord.Tavrix.TEST.", dns::typeA, 0, {"10.1.2.3"}},   // in any case of letters
      {"coord.tavrix.test.", dns::typeAAAA, 0, {}},          // the table holds IPv4 only
      {"coord.tavrix.test.", typeMX, 0, {}},                 // other types: nothing, no error
      {"known.tavrix.test.", dns::typeA, 0, {"192.0.2.9"}},  // the system wins over the table
      {"nowhere.test.", dns::typeA, 3, {}},                  // not found anywhere
      {"slow.test.", dns::typeA, 2, {}},                     // any other failure
      {"mapped.test.", dns::typeA, 0, {"198.51.100.7"}},     // ::ffff:a.b.c.d is IPv4
      {"mapped.test.", dns::typeAAAA, 0, {}},
      {"mixed.test.", dns::typeA, 0, {"192.0.2.1", "192.0.2.2"}},
      {"mixed.test.", dns::typeAAAA, 0, {"2001:db8::1"}},
  };
  Office office;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " type " + std::to_string(c.type));
    // The two bytes of 0xBEEF differ, so an ID written back in the wrong byte order would be
    // noticed.
    auto response = answerName(makeQuery(0xBEEF, c.name, c.type), office.lookup());
    ASSERT_TRUE(response);
    auto m = dns::parseMessage(*response);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.id, 0xBEEF);
    EXPECT_TRUE(m->header.response);
    EXPECT_TRUE(m->header.recursionAvailable);
    EXPECT_EQ(m->header.rcode, c.rcode);
    ASSERT_EQ(m->questions.size(), 1u);
    EXPECT_EQ(m->questions[0].name.text(), c.name) << "the question comes back as asked";
    EXPECT_EQ(m->questions[0].type, c.type);
    std::vector<std::string> got;
    for (const auto& r : m->answers) {
      EXPECT_EQ(r.name.text(), c.name);
      EXPECT_EQ(r.type, c.type);
      EXPECT_EQ(r.cls, dns::classIN);
      EXPECT_EQ(r.ttl, 60u);
      got.push_back(addressText(r));
    }
    EXPECT_EQ(got, c.addresses);
  }
}

TEST(AnswerName, FlagsOfAnswersAndFailures) {
  Office office;
  struct Case {
    std::string name;
    bool rd;
    bool rdBack;
  };
  // Answers copy recursion-desired; failures always clear it.
  const Case cases[] = {
      {"coord.tavrix.test.", true, true},
      {"coord.tavrix.test.", false, false},
      {"nowhere.test.", true, false},
      {"slow.test.", true, false},
  };
  for (const auto& c : cases) {
    std::string q = makeQuery(1, c.name, dns::typeA, c.rd);
    // 0x7E is 0111 1110: the top bit, which marks a response, and the lowest, recursion-desired,
    // stay as makeQuery left them.
    q[2] = static_cast<char>(q[2] | 0x7E);  // opcode 15, authoritative and truncated set in the query
    auto response = answerName(q, office.lookup());
    ASSERT_TRUE(response);
    auto h = dns::parseHeader(*response);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->recursionDesired, c.rdBack) << c.name << " rd " << c.rd;
    EXPECT_EQ(h->opcode, 0);
    EXPECT_FALSE(h->authoritative);
    EXPECT_FALSE(h->truncated);
    EXPECT_TRUE(h->recursionAvailable);
    // The successful name has exactly one address; summing all three sections also shows that a
    // failure carries no record anywhere.
    EXPECT_EQ(h->answers + h->authorities + h->additionals, h->rcode == 0 ? 1 : 0);
  }
}

TEST(AnswerName, AsksTheNameWithItsDotWithinFiveSeconds) {
  TableLookup lookup;
  // The entry keeps the capitals and the dot, so a name changed on its way to the lookup would not
  // be found.
  lookup.on("ip6", "Svc.Test.", found({"2001:db8::7"}));
  auto before = std::chrono::steady_clock::now();
  auto response = answerName(makeQuery(2, "Svc.Test.", dns::typeAAAA), lookup.fn());
  ASSERT_TRUE(response);
  auto calls = lookup.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].family, "ip6");
  EXPECT_EQ(calls[0].name, "Svc.Test.");
  // The deadline is set at some moment between the two clock readings, so these bounds hold
  // however slowly the test runs.
  EXPECT_GE(calls[0].deadline, before + 5s);
  EXPECT_LE(calls[0].deadline, std::chrono::steady_clock::now() + 5s);

  answerName(makeQuery(3, "Svc.Test.", typeMX), lookup.fn());
  EXPECT_EQ(lookup.calls().size(), 1u) << "other types are answered without a lookup";
}

TEST(AnswerName, CompressesTheAnswerNames) {
  TableLookup lookup;
  lookup.on("ip4", "many.test.", found({"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
  auto response = answerName(makeQuery(4, "many.test.", dns::typeA), lookup.fn());
  ASSERT_TRUE(response);
  // Header, question (11-byte name and type and class), then three records of 16 bytes each.
  ASSERT_EQ(response->size(), 12u + 15 + 3 * 16);
  // 0xC0 marks a pointer and 0x0C is offset 12, where the question's name begins right after the
  // header. Records start at 12 + 15 = 27 and follow every 16 bytes: pointer 2, type 2, class 2,
  // lifetime 4, length 2, address 4.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(response->substr(27 + 16 * i, 2), "\xc0\x0c"s) << "record " << i;
}

TEST(AnswerName, EchoesOnlyTheFirstQuestion) {
  std::string q = makeQuery(5, "coord.tavrix.test.", dns::typeA);
  q[5] = 2;  // two questions; the second is never read
  q += "\x01x\x00\x00\x01\x00\x01"s;
  Office office;
  auto response = answerName(q, office.lookup());
  ASSERT_TRUE(response);
  auto m = dns::parseMessage(*response);
  ASSERT_TRUE(m);
  // The response needs a question count of its own: the 2 copied from the query would promise a
  // question it does not hold.
  ASSERT_EQ(m->questions.size(), 1u);
  EXPECT_EQ(m->questions[0].name.text(), "coord.tavrix.test.");
  EXPECT_EQ(m->answers.size(), 1u);
}

TEST(AnswerName, NoAnswerToWhatIsNotAQuery) {
  Office office;
  // In order: nothing at all, a bare ID, a query cut after its name so that type and class are
  // missing, and a full header that counts no questions.
  for (const std::string& q :
       {""s, "\x00\x01"s, makeQuery(6, "a.test.", dns::typeA).substr(0, 20), std::string(12, '\0')}) {
    EXPECT_FALSE(answerName(q, office.lookup()));
  }
  // All four are refused before any lookup is made.
  EXPECT_TRUE(office.system.calls().empty());
}

// Random and mutated messages: every answer must be a well-formed response to the same ID.
TEST(AnswerName, SurvivesRandomAndMutatedMessages) {
  TableLookup lookup;
  lookup.on("ip4", "a.test.", found({"192.0.2.1", "::ffff:192.0.2.2", "2001:db8::1"}))
      .on("ip6", "a.test.", found({"2001:db8::1", "192.0.2.1"}))
      .on("ip4", "b.a.test.", timedOut("b.a.test."));
  LookupFn fn = lookup.fn();
  // The seed is fixed, so the case number in a failure names the same message on every run.
  std::mt19937 rng(20261218);
  auto byte = [&] { return static_cast<char>(rng() & 0xFF); };
  std::vector<std::string> seeds = {makeQuery(1, "a.test.", dns::typeA), makeQuery(2, "a.test.", dns::typeAAAA),
                                    makeQuery(3, "b.a.test.", dns::typeA), makeQuery(4, "c.test.", typeMX)};
  // A second question that points back at the first.
  std::string twice = seeds[0];
  twice[5] = 2;
  // The name is the label "z" followed by a pointer to offset 12, the first question's name.
  twice += "\x01z\xc0\x0c\x00\x01\x00\x01"s;
  seeds.push_back(twice);

  int answered = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string msg;
    // A third of the messages are pure noise of 0 to 79 bytes; the others are valid queries with
    // one to four edits, which get deeper into the parser.
    if (i % 3 == 0) {
      msg.resize(rng() % 80);
      for (auto& c : msg) c = byte();
      if (msg.size() >= 6 && (i % 2)) {  // one question, so the name gets read
        msg[4] = 0;
        msg[5] = 1;
      }
    } else {
      msg = seeds[rng() % seeds.size()];
      int edits = 1 + static_cast<int>(rng() % 4);
      // Erasing can empty the message, and a remainder by a size of zero would be undefined, so
      // the edits stop there.
      for (int e = 0; e < edits && !msg.empty(); ++e) {
        std::size_t at = rng() % msg.size();
        switch (rng() % 5) {
          case 0:
            msg[at] = byte();
            break;
          case 1:
            msg[at] = static_cast<char>(msg[at] ^ (1 << (rng() % 8)));
            break;
          case 2:
            // erase takes no more than what is left, so a count reaching past the end is fine.
            msg.erase(at, 1 + rng() % 3);
            break;
          case 3:
            msg.insert(at, 1, byte());
            break;
          case 4:
            // The low six bits are the high part of the offset. Any value but 0 therefore points
            // to 256 or beyond, past the end of these short messages.
            msg[at] = static_cast<char>(0xC0 | (rng() & 0x3F));
            break;  // a pointer somewhere
        }
      }
    }
    auto response = answerName(msg, fn);
    // Refusing is a valid outcome for a damaged message; only responses that were given are
    // checked.
    if (!response) continue;
    ++answered;
    auto m = dns::parseMessage(*response);
    ASSERT_TRUE(m) << "case " << i;
    ASSERT_GE(msg.size(), 2u);
    // The casts keep bytes above 0x7F from being sign-extended, which would spoil the combined ID.
    EXPECT_EQ(m->header.id, (static_cast<std::uint8_t>(msg[0]) << 8) | static_cast<std::uint8_t>(msg[1]));
    EXPECT_TRUE(m->header.response);
    ASSERT_EQ(m->questions.size(), 1u);
    for (const auto& r : m->answers) {
      EXPECT_EQ(r.type, m->questions[0].type);
      // Only address questions may bring records, so whatever is not A must hold the 16 bytes of
      // an IPv6 address.
      EXPECT_EQ(r.data.size(), r.type == dns::typeA ? 4u : 16u);
    }
  }
  // Without this floor the loop would also pass if every message were refused.
  EXPECT_GT(answered, 1000) << "the mutations should leave many queries readable";
}

// One end of a stream pair for the test, the other served by answerNames on a task.
class Served {
 public:
  explicit Served(LookupFn lookup) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = Socket(fds[0]);
    // Bounds each read, so a missing response fails the test rather than blocking it.
    client_.setReadTimeout(5000ms);
    // The lambda is mutable because the socket is moved out of its capture; answerNames then owns
    // that end.
    server_ = std::jthread([s = Socket(fds[1]), lookup]() mutable { answerNames(std::move(s), lookup); });
  }
  Socket& client() { return client_; }
  // A response in its frame; empty when the stream ended first.
  std::string readFramed() {
    unsigned char len[2];
    // The length comes high byte first: 0x01 0x2C announces 300 bytes.
    if (!client_.readFull(len, 2)) return {};
    std::string msg((std::size_t{len[0]} << 8) | len[1], '\0');
    if (!client_.readFull(msg.data(), msg.size())) return {};
    return msg;
  }
  bool closedByServer() {
    char c;
    // A response still unread would give 1 here, so this also shows that nothing more was sent
    // before the end.
    return client_.read(&c, 1) == 0;
  }

 private:
  // The client closes first, so the server sees the end before it is joined.
  std::jthread server_;
  Socket client_;
};

std::string framed(const std::string& msg) {
  // Two length bytes can describe at most 65535, so the message must not be longer.
  return std::string{static_cast<char>(msg.size() >> 8), static_cast<char>(msg.size() & 0xFF)} + msg;
}

TEST(AnswerNames, AnswersEveryFramedQuery) {
  Office office;
  Served s(office.lookup());
  // Two queries in one write, and a third in two pieces.
  ASSERT_TRUE(s.client().writeAll(framed(makeQuery(11, "coord.tavrix.test.", dns::typeA)) +
                                  framed(makeQuery(12, "nowhere.test.", dns::typeA))));
  std::string third = framed(makeQuery(13, "mapped.test.", dns::typeA));
  // One byte is only half of the length, so the server has to keep it and wait for the rest; the
  // pause makes it likely that the pieces arrive apart.
  ASSERT_TRUE(s.client().writeAll(third.substr(0, 1)));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(s.client().writeAll(third.substr(1)));

  // Answers come as they are ready; the asker matches them by ID.
  std::map<std::uint16_t, std::uint8_t> got;
  for (int i = 0; i < 3; i++) {
    auto m = dns::parseMessage(s.readFramed());
    ASSERT_TRUE(m);
    got[m->header.id] = m->header.rcode;
  }
  EXPECT_EQ(got, (std::map<std::uint16_t, std::uint8_t>{{11, 0}, {12, 3}, {13, 0}}));
  ::shutdown(s.client().fd(), SHUT_WR);
  // Only the writing side was shut, so the client can still read and see the server close in its
  // turn.
  EXPECT_TRUE(s.closedByServer());
}

// A resolver sends A and AAAA together; a lookup that takes its time must not hold the other.
TEST(AnswerNames, AQuestionWhoseLookupWaitsDoesNotHoldTheNextOne) {
  Event aaaaAnswered;
  LookupFn lookup = [&](Deadline, const std::string& family, const std::string&) -> Result<Addresses> {
    if (family == "ip4") {
      // Answers only once the later question has been answered.
      if (!aaaaAnswered.wait(3s)) return Error("lookup: i/o timeout");
      return Addresses{"192.0.2.4"};
    }
    aaaaAnswered.set();
    return Addresses{"2001:db8::4"};
  };
  // Declared after the event its lookup refers to, so the server's thread is joined before the
  // event is destroyed.
  Served s(lookup);
  ASSERT_TRUE(s.client().writeAll(framed(makeQuery(21, "both.test.", dns::typeA)) +
                                  framed(makeQuery(22, "both.test.", dns::typeAAAA))));
  auto first = dns::parseMessage(s.readFramed());
  auto second = dns::parseMessage(s.readFramed());
  ASSERT_TRUE(first && second);
  // Either response may come first, so the A answer is picked by its ID; the sum of 43 then
  // confirms that the other one is 22.
  const auto& a = first->header.id == 21 ? *first : *second;
  EXPECT_EQ(first->header.id + second->header.id, 21 + 22);
  EXPECT_EQ(a.header.rcode, 0) << "the A lookup was not left to time out";
  ASSERT_EQ(a.answers.size(), 1u);
  EXPECT_EQ(addressText(a.answers[0]), "192.0.2.4");
  ::shutdown(s.client().fd(), SHUT_WR);
  EXPECT_TRUE(s.closedByServer());
}

TEST(AnswerNames, EndsTheConnectionOnWhatItCannotAnswer) {
  Office office;
  const std::string cases[] = {
      framed("\x00\x01\x02"s),                                                     // not a query
      framed(""),                                                                  // an empty message
      "\x00"s,                                                                     // half a length
      "\x00\x30"s + makeQuery(1, "coord.tavrix.test.", dns::typeA).substr(0, 10),  // short message
  };
  for (const auto& bytes : cases) {
    Served s(office.lookup());
    ASSERT_TRUE(s.client().writeAll(bytes));
    // The first two cases are complete frames, and the server must close on them by itself. The
    // last two leave it waiting, one for the second length byte and one for 48 bytes of which 10
    // came, so the client has to end the stream.
    if (bytes.size() < 2 || bytes[1] == 0x30) ::shutdown(s.client().fd(), SHUT_WR);
    EXPECT_TRUE(s.closedByServer());
  }
}

}  // namespace
}  // namespace tvx::linknet
