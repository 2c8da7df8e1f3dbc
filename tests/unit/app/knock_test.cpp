/*
 * Drives askTheKeyboard with scripted answers and a fake clock, so waits of minutes take no real
 * time. A test fills a Scene, hands its parts to the call, then compares what was shown, when each
 * knock came and whether it insisted. The Scene must outlive the call, because the callbacks and
 * the queue pointer refer back into it. Time moves on only through the fake sleeper, whose hook is
 * also where a test presses the retry button or quits.
 */
#include "app/context.h"
#include "app/knock.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "linkauth/account.h"
#include "unit/support/log_capture.h"
#include "support/temp_dir.h"
#include "texts/texts.h"

namespace tvx::app {
namespace {

using namespace std::chrono_literals;
using linkknock::Answer;

Answer busy(const std::string& who, int minutes) {
  Answer a;
  a.enter = false;
  a.who = who;
  a.minutes = minutes;
  return a;
}

// Only err is set; the rest equals the Answer{} that the tests use for being let in, so the error
// alone tells the two apart.
Answer failed(const std::string& why) {
  Answer a;
  a.err = Error(why);
  return a;
}

// The PC's answers in turn, what the page was shown and what each knock asked.
struct Scene {
  FakeTime time;
  Queue<bool> again{1};
  // Needs one entry for each knock a test expects, as knock takes the front without checking for
  // an empty queue.
  std::deque<Answer> answers;
  std::vector<bool> insisted;
  std::vector<std::string> shown;  // notices, "" for a removal; retry notices as "text | label"
  std::vector<Duration> knockedAt;
  // Runs at every pause of the wait, with the time waited so far in this wait.
  std::function<void(Duration)> duringWait;
  // Goes back to zero at each knock, so duringWait sees the time since the last knock, while
  // time.slept() gives the total.
  Duration waited{0};
  bool slowAnswer = false;

  KnockParts parts() {
    KnockParts p;
    p.knock = [this](const std::string& who, const std::string& from, bool insist, const std::function<void()>& slow) {
      EXPECT_EQ(who, "Anna Rossi");
      EXPECT_EQ(from, "mac-anna");
      insisted.push_back(insist);
      knockedAt.push_back(time.slept());
      waited = 0ns;
      // Called before the answer is returned, as happens when the PC takes long; the fake clock
      // does not move for it.
      if (slowAnswer) slow();
      Answer a = answers.front();
      answers.pop_front();
      return a;
    };
    p.who = [] { return std::string("Anna Rossi"); };
    p.from = [] { return std::string("mac-anna"); };
    p.notice = [this](const std::string& t) { shown.push_back(t); };
    p.noticeRetry = [this](const std::string& t, const std::string& l) { shown.push_back(t + " | " + l); };
    p.again = &again;
    p.clock = time.clock();
    // Captured by copy below, because this local is gone by the time the wait calls the sleeper.
    Sleeper sleep = time.sleeper();
    p.sleeper = [this, sleep](std::chrono::nanoseconds d) {
      sleep(d);
      waited += d;
      if (duringWait) duringWait(waited);
    };
    return p;
  }
};

class Knocking : public ::testing::Test {
 protected:
  // The tests compare English sentences, so the language is fixed here, in the context that
  // context_ has already installed.
  void SetUp() override { app()->languages.setChosen("en"); }

  // The languages of a context of this test's own.
  InstalledContext context_{std::make_shared<AppContext>()};
};

TEST_F(Knocking, LetInAtOnceClearsTheNoticeAndKnocksOnce) {
  Scene s;
  s.answers = {Answer{}};
  askTheKeyboard("studio-pc", s.parts());
  EXPECT_EQ(s.insisted, std::vector<bool>{false});
  EXPECT_EQ(s.shown, std::vector<std::string>{""});
  EXPECT_EQ(s.time.slept(), 0ns);
}

TEST_F(Knocking, BusyForTwoMinutesAsksAgainAfterThirtySecondsWithoutInsisting) {
  Scene s;
  s.answers = {busy("Bruno", 2), busy("Bruno", 1), Answer{}};
  testing::LogCapture log;
  askTheKeyboard("studio-pc", s.parts());
  EXPECT_EQ(s.insisted, (std::vector<bool>{false, false, false}));
  // The answers of 2 minutes and 1 minute are both cut to a 30 s wait, which gives knocks at 0, 30
  // and 60 s.
  EXPECT_EQ(s.knockedAt, (std::vector<Duration>{0s, 30s, 60s})) << "never more than 30 s between knocks";
  const std::string busyText =
      "Bruno is working on STUDIO-PC: you will be let in in about 2 minutes. I will try again by myself. | "
      "Try again now, without waiting";
  ASSERT_EQ(s.shown.size(), 3u);
  EXPECT_EQ(s.shown[0], busyText);
  EXPECT_EQ(s.shown[2], "");
  EXPECT_NE(log.text().find("desktop: Bruno is working on studio-pc: waiting 2 minutes\n"), std::string::npos)
      << log.text();
}

TEST_F(Knocking, TheRetryButtonKnocksAtOnceAndInsists) {
  Scene s;
  s.answers = {busy("Bruno", 2), Answer{}};
  s.duringWait = [&](Duration waited) {
    // Presses around 5 s only; if several pauses fall in this window, the queue still holds one
    // token at most.
    if (waited >= 5s && waited < 5s + 100ms) knockAgain(s.again);
  };
  testing::LogCapture log;
  askTheKeyboard("studio-pc", s.parts());
  EXPECT_EQ(s.insisted, (std::vector<bool>{false, true}));
  ASSERT_EQ(s.knockedAt.size(), 2u);
  // Without the press the second knock would come at 30 s.
  EXPECT_LT(s.knockedAt[1], 6s);
  EXPECT_NE(log.text().find("desktop: knocking again on studio-pc now, insisting\n"), std::string::npos);
}

TEST_F(Knocking, APressLeftFromBeforeIsDiscardedAndTwoPressesLeaveOneToken) {
  Scene s;
  s.answers = {busy("Bruno", 1), Answer{}};
  knockAgain(s.again);
  knockAgain(s.again);
  EXPECT_EQ(s.again.size(), 1u);
  askTheKeyboard("studio-pc", s.parts());
  // A leftover token would have ended the wait at once and made the second knock insist; false and
  // 30 s show that the queue is emptied first.
  EXPECT_EQ(s.insisted, (std::vector<bool>{false, false}));
  EXPECT_EQ(s.knockedAt, (std::vector<Duration>{0s, 30s}));
}

// The PC's person may ask for minutes again and again: a quit must not wait for them.
TEST_F(Knocking, QuittingDuringTheWaitEndsTheKnockThere) {
  Scene s;
  // The second answer is there so that a knock made after the quit would be recorded, not read
  // from an empty queue.
  s.answers = {busy("Bruno", 5), busy("Bruno", 5)};
  std::stop_source quit;
  s.duringWait = [&](Duration waited) {
    if (waited >= 10s) quit.request_stop();
  };
  KnockParts p = s.parts();
  p.stop = quit.get_token();
  testing::LogCapture log;
  askTheKeyboard("studio-pc", p);
  EXPECT_EQ(s.knockedAt, std::vector<Duration>{0s}) << "no knock after the quit";
  EXPECT_LT(s.time.slept(), 11s);
  // A quit is not a failed knock, so the line logged for a missing answer must not appear.
  EXPECT_EQ(log.text().find("entering as before"), std::string::npos) << log.text();
}

TEST_F(Knocking, NoAnswerEntersAsBeforeAndSaysWhyInTheLog) {
  Scene s;
  s.answers = {failed("the window answered Not Found")};
  testing::LogCapture log;
  askTheKeyboard("studio-pc", s.parts());
  EXPECT_EQ(s.shown, std::vector<std::string>{""});
  EXPECT_NE(log.text().find("desktop: no answer to the knock on studio-pc (the window answered Not Found): entering "
                            "as before\n"),
            std::string::npos)
      << log.text();
}

TEST_F(Knocking, ALateAnswerShowsTheKnockingNotice) {
  Scene s;
  s.slowAnswer = true;
  s.answers = {Answer{}};
  askTheKeyboard("studio-pc", s.parts());
  EXPECT_EQ(s.shown, (std::vector<std::string>{"Asking who is at STUDIO-PC...", ""}));
}

TEST_F(Knocking, AHostileNameOfThePersonIsPassedOnAsText) {
  Scene s;
  s.answers = {busy("<img src=x onerror=alert(1)>\"%s", 1), Answer{}};
  askTheKeyboard("studio-pc", s.parts());
  ASSERT_FALSE(s.shown.empty());
  // rfind from position 0 is a prefix check: the markup and the %s arrive unchanged, neither
  // escaped nor taken as a format.
  EXPECT_EQ(s.shown[0].rfind("<img src=x onerror=alert(1)>\"%s is working on STUDIO-PC", 0), 0u) << s.shown[0];
}

TEST(KnockerName, AccountNameThenEmailThenThisComputer) {
  testing::TempDir dir;
  const std::string store = dir / "account";
  EXPECT_EQ(knockerName(store, "mac-anna"), "mac-anna") << "no account at all";
  linkauth::Account a;
  a.email = "anna@studio.test";
  a.session = "s";
  a.device = "d";
  ASSERT_TRUE(linkauth::save(store, a).ok());
  EXPECT_EQ(knockerName(store, "mac-anna"), "anna@studio.test");
  // The e-mail stays set, so this shows that the name goes before it.
  a.name = "Anna Rossi";
  ASSERT_TRUE(linkauth::save(store, a).ok());
  EXPECT_EQ(knockerName(store, "mac-anna"), "Anna Rossi");
}

}  // namespace
}  // namespace tvx::app
