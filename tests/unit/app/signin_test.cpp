#include "app/signin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/signals.h"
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
    BuildSettings s = *settings();
    s.authService = svc_.base();
    setSettings(s);
    while (signedInSignal().tryTake()) {
    }
  }
  void TearDown() override {
    while (signedInSignal().tryTake()) {
    }
  }

  linkjob::Result waitDone() {
    for (int i = 0; i < 2000; i++) {
      linkjob::Result r = signInResult();
      if (r.done) return r;
      std::this_thread::sleep_for(5ms);
    }
    return signInResult();
  }

  testing::DataHome home_{"tvx-signin"};
  testing::SavedSettings saved_;
  testing::FakeService svc_;
};

TEST_F(SignInTest, SuccessStoresTheAccountAndSignalsOnceAtMost) {
  svc_.answer(200, R"({"name":"Anna"})", {"sessione=ses-1", "dispositivo=dev-1"});
  EXPECT_EQ(signInNow("Anna@Studio.test", "pw"), "");
  EXPECT_EQ(signedInSignal().size(), 1u);
  auto loaded = linkauth::Load(supportPath("account"));
  EXPECT_TRUE(loaded.err.ok());
  EXPECT_EQ(loaded.account.email, "anna@studio.test");

  EXPECT_EQ(signInNow("anna@studio.test", "pw"), "");
  EXPECT_EQ(signedInSignal().size(), 1u) << "an event already waiting is enough";
}

TEST_F(SignInTest, FailureGivesTheTextAndNoSignal) {
  svc_.answer(401, R"({"error":"wrong e-mail or password"})");
  EXPECT_EQ(signInNow("anna@studio.test", "bad"), "wrong e-mail or password");
  EXPECT_EQ(signedInSignal().size(), 0u);
  EXPECT_FALSE(files::exists(supportPath("account")));
}

TEST_F(SignInTest, TwoPressesStartOneSignInAndBothPollsSeeItsOutcome) {
  svc_.answer([this](const httplib::Request&, httplib::Response& r) {
    svc_.hold();
    r.status = 401;
    r.set_content(R"({"error":"wrong e-mail or password"})", "application/json");
  });
  EXPECT_EQ(signIn("anna@studio.test", "bad"), "");
  EXPECT_EQ(signIn("anna@studio.test", "other"), "") << "answers empty even when nothing started";
  EXPECT_EQ(signInResult(), (linkjob::Result{false, ""}));
  svc_.release();
  EXPECT_EQ(waitDone(), (linkjob::Result{true, "wrong e-mail or password"}));
  EXPECT_EQ(signInResult(), (linkjob::Result{true, "wrong e-mail or password"}));
  ASSERT_EQ(svc_.seen().size(), 1u);
  EXPECT_NE(svc_.seen()[0].body.find("\"bad\""), std::string::npos) << "the first press's password went";

  // A new press clears the outcome until the new attempt ends.
  svc_.answer(200, "{}", {"sessione=ses-2", "dispositivo=dev-2"});
  EXPECT_EQ(signIn("anna@studio.test", "good"), "");
  EXPECT_EQ(waitDone(), (linkjob::Result{true, ""}));
  EXPECT_EQ(signedInSignal().size(), 1u);
}

TEST(Signals, QueuesWithRoomForOne) {
  while (chosenPCQueue().tryTake()) {
  }
  EXPECT_TRUE(chosenPCQueue().tryPut("studio-pc"));
  EXPECT_FALSE(chosenPCQueue().tryPut("other-pc")) << "a name already waiting wins";
  EXPECT_EQ(chosenPCQueue().tryTake(), "studio-pc");
  while (knockAgainSignal().tryTake()) {
  }
  EXPECT_TRUE(knockAgainSignal().tryPut(true));
  EXPECT_FALSE(knockAgainSignal().tryPut(true));
  EXPECT_TRUE(knockAgainSignal().tryTake().has_value());
  EXPECT_EQ(&signedInSignal(), &signedInSignal());
}

}  // namespace
}  // namespace tvx::app
