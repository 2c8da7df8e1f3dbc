/*
 * Checks the asking side of a knock, from the JSON it sends to the decision it draws from the
 * reply. The request and answer formats are tested on plain strings first; then whole knocks go
 * over HTTP to FakePc, a loopback server that records what it receives and answers as each test
 * sets it. One rule runs through the KnockWith tests: a knock that fails lets the user in and says
 * why in err, and only a readable refusal keeps them out. The KnockQuietlyWith tests add a
 * patience, after which a callback runs, and a stop token that ends the knock early.
 */
#include "linkknock/knock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "linkknock/status_error.h"
#include "support/loopback_server.h"

namespace tvx::linkknock {
namespace {

using namespace std::chrono_literals;

TEST(KnockRequest, MembersInOrderWithoutWhiteSpaceAndInsistOnlyWhenAsked) {
  EXPECT_EQ(requestBody("Anna Rossi", "mac-anna", false), R"({"chi":"Anna Rossi","da":"mac-anna"})");
  // Quotes and line breaks are escaped, but "</script>" goes out as it is, with no extra escaping
  // of its slash or angle brackets. The "insisti" member is left out when false, as the line above
  // shows.
  EXPECT_EQ(requestBody("a\"b</script>", "x\ny", true), R"({"chi":"a\"b</script>","da":"x\ny","insisti":true})");
}

TEST(KnockAnswer, DecodesWhatThePcSaysAndRefusesWhatIsNotAnAnswer) {
  struct Case {
    const char* body;
    bool ok;
    bool enter;
    int minutes;
    const char* who;
  };
  // Member names match in any case, and a missing or null member keeps its default. Minutes are
  // capped, 99999999 becoming 1440. A member of the wrong type, or a fraction such as 1.5, spoils
  // the whole answer, and so does a top level that is not an object.
  const Case cases[] = {
      {R"({"entra":true})", true, true, 0, ""},
      {R"({"entra":false,"minuti":2,"chi":"Bruno"})", true, false, 2, "Bruno"},
      {R"({"Entra":false,"MINUTI":3})", true, false, 3, ""},
      {R"({})", true, false, 0, ""},
      {R"({"entra":null,"chi":null})", true, false, 0, ""},
      {R"({"entra":false,"minuti":99999999})", true, false, 1440, ""},
      {"not json", false, true, 0, ""},
      {"[true]", false, true, 0, ""},
      {"null", false, true, 0, ""},
      {R"({"entra":"yes"})", false, true, 0, ""},
      {R"({"entra":false,"minuti":"2"})", false, true, 0, ""},
      {R"({"entra":false,"minuti":1.5})", false, true, 0, ""},
      {R"({"entra":false,"chi":["x"]})", false, true, 0, ""},
  };
  for (const auto& c : cases) {
    auto a = decodeAnswer(c.body);
    ASSERT_EQ(a.ok(), c.ok) << c.body;
    // For refused bodies only the failure is checked; the other columns of those rows are not
    // compared.
    if (!a) continue;
    EXPECT_EQ(a->enter, c.enter) << c.body;
    EXPECT_EQ(a->minutes, c.minutes) << c.body;
    EXPECT_EQ(a->who, c.who) << c.body;
  }
}

// A PC page service answering the knock with `status` and `body`, after `delay`.
struct FakePc {
  int status = 200;
  std::string body = R"({"entra":true})";
  std::chrono::milliseconds delay{0};
  // Guards seen and types, which the server's handler fills while a test may be reading them.
  std::mutex mu;
  std::vector<std::string> seen;
  std::vector<std::string> types;
  // Declared last, so it is built after the fields its handler uses and destroyed before them.
  testing::LoopbackServer server{[this](httplib::Server& s) {
    s.Post("/api/bussa", [this](const httplib::Request& q, httplib::Response& r) {
      {
        std::lock_guard lock(mu);
        seen.push_back(q.body);
        types.push_back(q.get_header_value("Content-Type"));
      }
      // Sleeps after recording and outside the lock, so a test can see that the request has
      // arrived while its answer is still held back.
      std::this_thread::sleep_for(delay);
      r.status = status;
      r.set_content(body, "application/json");
    });
  }};
};

TEST(KnockWith, AnswersOfThePcAndWhatEachMeans) {
  FakePc pc;
  pc.body = R"({"entra":false,"minuti":0,"chi":"Bruno"})";
  Answer a = KnockWith(pc.server.base(), "Anna", "mac-anna", true);
  EXPECT_FALSE(a.err);
  EXPECT_FALSE(a.enter);
  // The minimum of one is applied by KnockWith: decodeAnswer leaves a missing count at 0.
  EXPECT_EQ(a.minutes, 1) << "asking no minutes is asking one";
  EXPECT_EQ(a.who, "Bruno");
  ASSERT_EQ(pc.seen.size(), 1u);
  EXPECT_EQ(pc.seen[0], R"({"chi":"Anna","da":"mac-anna","insisti":true})");
  EXPECT_EQ(pc.types[0], "application/json");

  // The body still holds the refusal from above, but with a 404 it does not count, and the user
  // gets in.
  pc.status = 404;
  a = KnockWith(pc.server.base(), "Anna", "mac-anna", false);
  ASSERT_TRUE(a.err);
  EXPECT_TRUE(a.enter);
  EXPECT_EQ(a.err->text(), "the window answered Not Found");
  EXPECT_TRUE(a.err->is(ErrStatus));

  pc.status = 200;
  pc.body = std::string(200 * 1024, '{');
  a = KnockWith(pc.server.base(), "Anna", "mac-anna", false);
  EXPECT_TRUE(a.err) << "a huge answer is no answer";
  EXPECT_TRUE(a.enter);

  pc.body = R"({"entra":false,"minuti":"lots"})";
  a = KnockWith(pc.server.base(), "Anna", "mac-anna", false);
  EXPECT_TRUE(a.err);
  EXPECT_TRUE(a.enter);
}

TEST(KnockWith, NobodyListeningLetsTheUserIn) {
  std::string base;
  {
    // The server ends with this block, so base then names a port where it no longer listens.
    FakePc gone;
    base = gone.server.base();
  }
  Answer a = KnockWith(base, "Anna", "mac-anna", false);
  ASSERT_TRUE(a.err);
  EXPECT_TRUE(a.enter);
  EXPECT_EQ(a.minutes, 0);
}

TEST(KnockQuietlyWith, TheSlowActionRunsOnlyForALateAnswerAndOnce) {
  FakePc pc;
  std::atomic<int> slow = 0;
  Answer a = KnockQuietlyWith(pc.server.base(), "Anna", "mac", false, [&] { slow++; }, 1500ms);
  EXPECT_TRUE(a.enter);
  EXPECT_EQ(slow, 0) << "an answer within the patience shows nothing";

  // The answer takes 400 ms against a patience of 100 ms, so the action runs once. The counter is
  // not reset, so the 1 covers both knocks.
  pc.delay = 400ms;
  pc.body = R"({"entra":false,"minuti":2,"chi":"Bruno"})";
  a = KnockQuietlyWith(pc.server.base(), "Anna", "mac", false, [&] { slow++; }, 100ms);
  EXPECT_EQ(slow, 1);
  EXPECT_FALSE(a.enter) << "the late answer still counts";
  EXPECT_EQ(a.minutes, 2);
}

// The app quits while the PC is slow to answer: the wait and the request end there.
TEST(KnockQuietlyWith, AStopEndsTheWaitAndTheRequest) {
  FakePc pc;
  pc.delay = 2s;
  std::stop_source quit;
  // Waits up to 10 s (1000 times 10 ms) for the request to arrive before stopping, because a stop
  // before that would leave nothing in seen. Being declared after pc and quit, the thread is
  // joined before either is destroyed.
  std::jthread quitter([&] {
    for (int i = 0; i < 1000; i++) {
      {
        std::lock_guard lock(pc.mu);
        if (!pc.seen.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    quit.request_stop();
  });
  Answer a = KnockQuietlyWith(pc.server.base(), "Anna", "mac", false, {}, 100ms, quit.get_token());
  ASSERT_TRUE(a.err.has_value());
  EXPECT_EQ(a.err->text(), "the knock was stopped");
  std::lock_guard lock(pc.mu);
  EXPECT_EQ(pc.seen.size(), 1u);
}

TEST(StatusError, ReasonPhrases) {
  EXPECT_EQ(StatusError(404).text(), "the window answered Not Found");
  EXPECT_EQ(StatusError(503).text(), "the window answered Service Unavailable");
  // A code without a known phrase falls back to its number.
  EXPECT_EQ(StatusError(299).text(), "the window answered status 299");
}

}  // namespace
}  // namespace tvx::linkknock
