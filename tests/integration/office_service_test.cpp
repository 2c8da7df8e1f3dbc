// Signs in against the demo office's web service, the way the app does.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "support/office_sim.h"
#include "linkauth/account.h"
#include "linkauth/service.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx {
namespace {

// The users cover the ways a sign-in can go. A "status" in "behaviour" makes the sign-in itself
// fail, while "net_key" lets it succeed and fails the later key request. The first address has
// capitals on purpose of the checks below, which use it in lower case. SetUp dereferences the
// parsed text directly, so it must stay valid JSON.
const char* kOffice = R"({
  "studio": "Studio Prova",
  "coordinator": {"key": "k-office-test"},
  "pcs": [],
  "users": [
    {"email": "Anna@Studio.test", "password": "demo password", "name": "Anna Rossi"},
    {"email": "bruno@studio.test", "password": "pw-b", "name": "Bruno", "studio": "Altro Studio",
     "behaviour": {"net_key": 403}},
    {"email": "gate502@studio.test", "password": "pw", "behaviour": {"status": 502}},
    {"email": "gate500@studio.test", "password": "pw", "behaviour": {"status": 500, "error": "the service is being updated"}},
    {"email": "nosession@studio.test", "password": "pw", "behaviour": {"no_session_cookie": true}},
    {"email": "key500@studio.test", "password": "pw", "behaviour": {"net_key": 500}},
    {"email": "key401@studio.test", "password": "pw", "behaviour": {"net_key": 401, "error": "signed out"}},
    {"email": "slow@studio.test", "password": "pw", "behaviour": {"slow_ms": 3000}},
    {"email": "nopassword@studio.test", "password": ""}
  ]
})";

// Each test gets its own simulator and empty store, because sign-ins open sessions and some tests
// change users. A test signs in through linkauth, which saves the account under store_, and then
// asks for the network key with the saved session. simUser and changeUser go round the app and
// look at or alter the service's side.
class OfficeService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto office = itest::OfficeSim::start(*json::parse(kOffice));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use office_ and
    // url_ without checks.
    ASSERT_TRUE(office.ok()) << office.error().text();
    office_ = std::move(office).value();
    ASSERT_TRUE(json::read(office_->ready()["service"], "url", url_)) << json::dump(office_->ready());
  }

  // Builds a new client for each call. The user agent set here is the one the sign-in test finds
  // again in the service's record, so the two texts must change together.
  linkauth::Service service(std::chrono::milliseconds limit = 30s) const {
    linkauth::Service s{url_, limit};
    s.userAgent = "TavrixLink (Linux) 26.016";
    return s;
  }

  // Gives the service's record of one user, or null when the request fails or nobody matches. The
  // comparison is exact, so addresses are asked for in lower case.
  json::Json simUser(const std::string& email) {
    auto all = office_->adminGet("/_sim/users");
    if (!all || !all->is_object() || !all->contains("users")) return nullptr;
    for (const auto& u : (*all)["users"]) {
      if (u["email"] == email) return u;
    }
    return nullptr;
  }

  // Returns the HTTP status, refusals such as 404 included; 0 means that the request itself
  // failed.
  int changeUser(const json::Json& body) {
    auto r = office_->adminPost("/_sim/user", body);
    return r ? r->status : 0;
  }

  // Declared first because store_ and node_ are built from it. Both are paths only: the fixture
  // does not create them, which the slow-service test relies on.
  testing::TempDir dir_{"tvx-office-service"};
  std::string url_, store_ = dir_ / "account", node_ = dir_ / "net-person";
  std::unique_ptr<itest::OfficeSim> office_;
};

TEST_F(OfficeService, PointsTheAppAtItself) {
  auto text = files::read(office_->settingsPath());
  ASSERT_TRUE(text.ok());
  // Starting from default build settings shows that the address comes from the office's settings
  // file.
  EXPECT_EQ(applyOverride(BuildSettings{}, *text).authService, url_);
  // rfind with position 0 is a test for a prefix; the port follows it.
  EXPECT_EQ(url_.rfind("http://127.0.0.1:", 0), 0u);
}

TEST_F(OfficeService, SignInThenNetworkKeyWithTheSessionKept) {
  // The typed address has blanks around it and capitals; the account must hold it trimmed and in
  // lower case.
  auto [account, err] = linkauth::SignIn(store_, "  ANNA@studio.test ", "demo password", service());
  ASSERT_TRUE(err.ok()) << err.error().text();
  EXPECT_EQ(account.email, "anna@studio.test");
  EXPECT_FALSE(account.session.empty());
  EXPECT_FALSE(account.device.empty());
  EXPECT_EQ(account.name, "Anna Rossi");
  EXPECT_EQ(account.studio, "Studio Prova");
  auto loaded = linkauth::Load(store_);
  ASSERT_TRUE(loaded.err.ok());
  EXPECT_EQ(loaded.account, account);

  // NetKey gets no e-mail or password, only the store, so it has to use the session that SignIn
  // saved.
  auto key = linkauth::NetKey(store_, service());
  ASSERT_TRUE(key.ok()) << key.error().text();
  EXPECT_EQ(key->key, "k-office-test");
  std::string coordinator;
  // With a coordinator running, the key must point at exactly that address; otherwise it is enough
  // that some address is given.
  if (office_->ready().contains("coordinator") && json::read(office_->ready()["coordinator"], "url", coordinator)) {
    EXPECT_EQ(key->control, coordinator);
  } else {
    EXPECT_FALSE(key->control.empty());
  }

  json::Json seen = simUser("anna@studio.test");
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["last_user_agent"], "TavrixLink (Linux) 26.016");
  // One session after both calls: fetching the key did not sign in again.
  EXPECT_EQ(seen["sessions"], 1);
  EXPECT_FALSE(seen.contains("password"));
}

TEST_F(OfficeService, RefusedKeySignsOutKeepingEmailAndDevice) {
  // This user can sign in, but the key request is answered 403. The user's own studio name also
  // takes the place of the office's.
  auto first = linkauth::SignIn(store_, "bruno@studio.test", "pw-b", service());
  ASSERT_TRUE(first.err.ok()) << first.err.error().text();
  EXPECT_EQ(first.account.studio, "Altro Studio");
  ASSERT_TRUE(files::makeDirs(node_).ok());
  // With this file in place Joined reports a network identity, which gives Forget something to
  // remove.
  ASSERT_TRUE(files::write(node_ + "/node.state", "identity").ok());
  EXPECT_TRUE(linkauth::Joined(node_));

  auto key = linkauth::NetKey(store_, service());
  ASSERT_FALSE(key.ok());
  // A 403 for the key counts as signed out, not as a general service failure.
  EXPECT_TRUE(isError(key.error(), linkauth::ErrSignedOut));

  linkauth::Forget(store_, node_);
  auto loaded = linkauth::Load(store_);
  // Load gives an error and an account together here: the signed-out error, with the e-mail and
  // device still filled in for the next sign-in.
  EXPECT_TRUE(isError(loaded.err.maybeError(), linkauth::ErrSignedOut));
  EXPECT_EQ(loaded.account.email, "bruno@studio.test");
  EXPECT_EQ(loaded.account.device, first.account.device);
  EXPECT_TRUE(loaded.account.session.empty());
  EXPECT_FALSE(linkauth::Joined(node_));
  EXPECT_FALSE(files::exists(node_));

  // The next sign-in tells the service which device this is, and keeps it.
  auto again = linkauth::SignIn(store_, "bruno@studio.test", "pw-b", service());
  ASSERT_TRUE(again.err.ok());
  EXPECT_EQ(simUser("bruno@studio.test")["last_device_sent"], first.account.device);
  EXPECT_EQ(again.account.device, first.account.device);
  EXPECT_NE(again.account.session, first.account.session);
}

TEST_F(OfficeService, EachSignInFailureReachesTheCallerAndChangesNoFile) {
  // The wanted text shows where the message comes from: gate500 has an "error" of its own, which
  // is passed on, while gate502 has none and gets the general text with the status. An empty
  // password is refused even for the user whose stored password is empty.
  struct Case {
    const char* email;
    const char* password;
    const char* want;
  } cases[] = {
      {"anna@studio.test", "demo passwor", "wrong e-mail or password"},
      {"anna@studio.test", "Demo password", "wrong e-mail or password"},
      {"anna@studio.test", "", "wrong e-mail or password"},
      {"nobody@studio.test", "demo password", "wrong e-mail or password"},
      {"nopassword@studio.test", "", "wrong e-mail or password"},
      {"gate502@studio.test", "pw", "the Tavrix service answered 502"},
      {"gate500@studio.test", "pw", "the service is being updated"},
      {"nosession@studio.test", "pw", "the Tavrix service did not open a session"},
  };
  // An earlier account is put in place first and compared as text after each case, so even a
  // rewrite with the same meaning but another layout would fail.
  const std::string original = R"({"email":"old@studio.test","session":"","device":"dev-old"})";
  ASSERT_TRUE(files::makeDirs(store_).ok());
  ASSERT_TRUE(files::write(store_ + "/account.json", original).ok());
  for (const auto& c : cases) {
    auto r = linkauth::SignIn(store_, c.email, c.password, service());
    ASSERT_FALSE(r.err.ok()) << c.email;
    EXPECT_EQ(r.err.error().text(), c.want) << c.email << " / " << c.password;
    EXPECT_EQ(files::read(store_ + "/account.json").valueOr(""), original) << c.email;
  }
  // The wrong passwords tried above opened no session on the service either.
  EXPECT_EQ(simUser("anna@studio.test")["sessions"], 0);
}

TEST_F(OfficeService, SlowServiceCountsAsUnreachableWithinTheLimit) {
  // The service waits 3000 ms and the client gives up after 300 ms, so the limit decides the
  // result.
  auto r = linkauth::SignIn(store_, "slow@studio.test", "pw", service(300ms));
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.err.error().text(), "the Tavrix service cannot be reached");
  // Not even the store's directory is made when the sign-in fails.
  EXPECT_FALSE(files::exists(store_));
}

TEST_F(OfficeService, NetworkKeyFailures) {
  ASSERT_TRUE(linkauth::SignIn(store_, "key500@studio.test", "pw", service()).err.ok());
  auto r = linkauth::NetKey(store_, service());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the Tavrix service answered 500");
  // A 500 must stay distinct from being signed out, or a passing fault of the service would cost
  // the user the session.
  EXPECT_FALSE(isError(r.error(), linkauth::ErrSignedOut));

  // The second sign-in uses the same store, so the key request below is made for the new user. Its
  // 401 counts as signed out although the service sends an error text with it.
  ASSERT_TRUE(linkauth::SignIn(store_, "key401@studio.test", "pw", service()).err.ok());
  r = linkauth::NetKey(store_, service());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isError(r.error(), linkauth::ErrSignedOut));
}

TEST_F(OfficeService, SessionsEndedByTheServiceAreRefusedUntilTheNextSignIn) {
  ASSERT_TRUE(linkauth::SignIn(store_, "anna@studio.test", "demo password", service()).err.ok());
  ASSERT_TRUE(linkauth::NetKey(store_, service()).ok());
  // Ends the session on the service's side only; the store still holds it, and the next key
  // request has to discover the refusal.
  ASSERT_EQ(changeUser({{"email", "anna@studio.test"}, {"behaviour", {{"signed_out", true}}}}), 200);
  auto r = linkauth::NetKey(store_, service());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isError(r.error(), linkauth::ErrSignedOut));

  // A new sign-in opens a session that works again, with no further change to the user.
  ASSERT_TRUE(linkauth::SignIn(store_, "anna@studio.test", "demo password", service()).err.ok());
  EXPECT_TRUE(linkauth::NetKey(store_, service()).ok());
}

TEST_F(OfficeService, BehaviourChangesAtRunTime) {
  ASSERT_EQ(changeUser({{"email", "anna@studio.test"}, {"behaviour", {{"status", 503}}}}), 200);
  auto r = linkauth::SignIn(store_, "anna@studio.test", "demo password", service());
  EXPECT_EQ(r.err.ok() ? "" : r.err.error().text(), "the Tavrix service answered 503");
  // Status 0 takes the 503 away again, so the sign-in gets through and the missing device cookie
  // can be seen by itself.
  ASSERT_EQ(changeUser({{"email", "anna@studio.test"}, {"behaviour", {{"status", 0}, {"no_device_cookie", true}}}}),
            200);
  r = linkauth::SignIn(store_, "anna@studio.test", "demo password", service());
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.account.device, "") << "no device cookie, no device";
  // Changing a user the office does not have is refused, so a mistyped address in a test shows up
  // in the status.
  EXPECT_EQ(changeUser({{"email", "ghost@studio.test"}, {"behaviour", {{"status", 500}}}}), 404);
}

}  // namespace
}  // namespace tvx
