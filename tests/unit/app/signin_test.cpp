/*
 * Runs sign-ins against a fake service, both directly with signInNow and in the background with
 * signIn, whose outcome is polled through signInResult. A success stores the account and leaves
 * one token in signedIn; a failure gives only its text. The background attempt belongs to the
 * AppContext, so destroying the context has to end it. The last test covers the context's queues
 * and their closing at quit.
 */
#include "app/signin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "app/context.h"
#include "core/files.h"
#include "core/settings.h"
#include "linkauth/account.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "unit/linkauth/fake_service.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

// Points the support folder and the service at the test's own, and puts both back afterwards.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of the current settings with only the service's address changed; svc_ is a member, so
    // its address is known before SetUp runs.
    BuildSettings s = *settings();
    s.authService = svc_.base();
    setSettings(s);
  }

  linkjob::Result waitDone() {
    // Polls for about 10 s (2000 times 5 ms), then returns the unfinished result, so a stuck
    // sign-in fails the comparison and does not hang the test.
    for (int i = 0; i < 2000; i++) {
      linkjob::Result r = signInResult(*ctx_);
      if (r.done) return r;
      std::this_thread::sleep_for(5ms);
    }
    return signInResult(*ctx_);
  }

  testing::DataHome home_{"tvx-signin"};
  testing::SavedSettings saved_;
  testing::FakeService svc_;
  // Declared last, so its sign-in ends before the service goes.
  std::unique_ptr<AppContext> ctx_ = std::make_unique<AppContext>();
};

TEST_F(SignInTest, SuccessStoresTheAccountAndSignalsOnceAtMost) {
  svc_.answer(200, R"({"name":"Anna"})", {"sessione=ses-1", "dispositivo=dev-1"});
  EXPECT_EQ(signInNow(ctx_->signedIn, "Anna@Studio.test", "pw"), "");
  EXPECT_EQ(ctx_->signedIn.size(), 1u);
  auto loaded = linkauth::Load(supportPath("account"));
  EXPECT_TRUE(loaded.err.ok());
  // The address was typed with capitals and is stored in lower case.
  EXPECT_EQ(loaded.account.email, "anna@studio.test");

  EXPECT_EQ(signInNow(ctx_->signedIn, "anna@studio.test", "pw"), "");
  EXPECT_EQ(ctx_->signedIn.size(), 1u) << "an event already waiting is enough";
}

TEST_F(SignInTest, FailureGivesTheTextAndNoSignal) {
  svc_.answer(401, R"({"error":"wrong e-mail or password"})");
  EXPECT_EQ(signInNow(ctx_->signedIn, "anna@studio.test", "bad"), "wrong e-mail or password");
  EXPECT_EQ(ctx_->signedIn.size(), 0u);
  EXPECT_FALSE(files::exists(supportPath("account")));
}

TEST_F(SignInTest, TwoPressesStartOneSignInAndBothPollsSeeItsOutcome) {
  svc_.answer([this](const httplib::Request&, httplib::Response& r) {
    // Keeps the first request open until release(), so the second press surely comes while the
    // first sign-in is still running.
    svc_.hold();
    r.status = 401;
    r.set_content(R"({"error":"wrong e-mail or password"})", "application/json");
  });
  EXPECT_EQ(signIn(*ctx_, "anna@studio.test", "bad"), "");
  EXPECT_EQ(signIn(*ctx_, "anna@studio.test", "other"), "") << "answers empty even when nothing started";
  EXPECT_EQ(signInResult(*ctx_), (linkjob::Result{false, ""}));
  svc_.release();
  EXPECT_EQ(waitDone(), (linkjob::Result{true, "wrong e-mail or password"}));
  // Reading the outcome does not use it up: a second poll gets the same answer.
  EXPECT_EQ(signInResult(*ctx_), (linkjob::Result{true, "wrong e-mail or password"}));
  ASSERT_EQ(svc_.seen().size(), 1u);
  EXPECT_NE(svc_.seen()[0].body.find("\"bad\""), std::string::npos) << "the first press's password went";

  // A new press clears the outcome until the new attempt ends.
  svc_.answer(200, "{}", {"sessione=ses-2", "dispositivo=dev-2"});
  EXPECT_EQ(signIn(*ctx_, "anna@studio.test", "good"), "");
  EXPECT_EQ(waitDone(), (linkjob::Result{true, ""}));
  EXPECT_EQ(ctx_->signedIn.size(), 1u);
}

// Quitting while the service has not answered: the sign-in ends with the app, without waiting
// for the answer or the request's limit.
TEST_F(SignInTest, QuittingDuringASignInEndsItWithoutTheAnswer) {
  svc_.answer([this](const httplib::Request&, httplib::Response& r) {
    svc_.hold();
    r.status = 200;
    r.set_content("{}", "application/json");
  });
  EXPECT_EQ(signIn(*ctx_, "anna@studio.test", "pw"), "");
  while (svc_.seen().empty()) std::this_thread::sleep_for(5ms);
  Event ended;
  std::atomic<bool> late{false};
  // If the reset below waits for the held request, this frees it after 20 s, so the test fails
  // through late and does not hang.
  std::jthread fallback([&] {
    if (!ended.wait(20s)) {
      late = true;
      svc_.release();
    }
  });
  ctx_.reset();
  // Must come before the end of the scope, where fallback is joined; otherwise that join would
  // last the full 20 s.
  ended.set();
  EXPECT_FALSE(late) << "the quit waited for the service's answer";
  EXPECT_FALSE(files::exists(supportPath("account")));
}

TEST(Signals, QueuesWithRoomForOneAndClosedAtQuit) {
  AppContext ctx;
  EXPECT_TRUE(ctx.chosenPC.tryPut("studio-pc"));
  EXPECT_FALSE(ctx.chosenPC.tryPut("other-pc")) << "a name already waiting wins";
  EXPECT_EQ(ctx.chosenPC.tryTake(), "studio-pc");
  EXPECT_TRUE(ctx.knockAgain.tryPut(true));
  EXPECT_FALSE(ctx.knockAgain.tryPut(true));
  EXPECT_TRUE(ctx.knockAgain.tryTake().has_value());

  // A task waiting on a queue wakes when the app quits.
  ASSERT_TRUE(ctx.tasks.start([&](std::stop_token) { (void)ctx.signedIn.take(); }));
  // stop() has to come before join(): it closes the queues, which wakes the task blocked in
  // take(). join() would otherwise wait for a task that nobody wakes.
  ctx.stop();
  ctx.join();
  EXPECT_EQ(ctx.tasks.running(), 0u);
  // The queue is empty, so the refusal comes from its being closed, not from a lack of room.
  EXPECT_FALSE(ctx.signedIn.tryPut(true));
}

}  // namespace
}  // namespace tvx::app
