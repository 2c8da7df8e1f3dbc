/*
 * Tests the client side of the account service: post, message, SignIn and NetKey, mostly against
 * small servers on loopback. A test sets the answer, makes the call, then compares the result, the
 * requests the server kept and the account.json in a temporary folder. SignIn sends the device
 * stored in that file as a cookie and stores the session and device that come back; NetKey reads
 * both from the file to ask for a network key. No account or server passes from one test to
 * another.
 */
#include "linkauth/service.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "support/proc_stats.h"
#include "unit/linkauth/fake_service.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx::linkauth {
namespace {

using testing::entriesOf;
using testing::FakeService;
using testing::readOr;
using testing::TempDir;

// Of these lines only name and value matter to the client: sessione becomes the account's session,
// ses-1, and dispositivo its device, dev-1.
const std::vector<std::string> kGoodCookies = {"sessione=ses-1; Path=/; HttpOnly", "dispositivo=dev-1; Path=/"};

// Writes the content as it is, so a test can plant broken JSON, and returns the store folder that
// SignIn and NetKey take. A second call with the same TempDir replaces the file. The folder goes
// with t, which must outlive the returned path's use.
std::string writeAccount(const TempDir& t, const std::string& content) {
  std::string store = t / "account";
  EXPECT_TRUE(files::makeDirs(store).ok());
  EXPECT_TRUE(files::write(store + "/account.json", content).ok());
  return store;
}

TEST(Post, SendsJsonHeadersAndOnlyNonEmptyCookies) {
  FakeService svc;
  svc.answer(200, "{}");
  auto r = post("/api/x", json::Json{{"b", 1}, {"a", "z"}}, {{"sessione", "s1"}, {"empty", ""}, {"dispositivo", "d1"}},
                {svc.base()});
  ASSERT_TRUE(r.ok()) << r.error().text();
  Service withAgent{svc.base()};
  withAgent.userAgent = "TavrixLink (Linux) 26.016";
  ASSERT_TRUE(post("/api/y", json::Json::object(), {{"sessione", ""}}, withAgent).ok());

  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/x");
  // The keys go out in the order given, b before a; they are not sorted.
  EXPECT_EQ(seen[0].body, R"({"b":1,"a":"z"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "TavrixLink") << "the fallback while none is set";
  EXPECT_EQ(seen[0].count("Cookie"), 1u);
  EXPECT_EQ(seen[0].header("Cookie"), "sessione=s1; dispositivo=d1");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[1].header("User-Agent"), "TavrixLink (Linux) 26.016");
  EXPECT_EQ(seen[1].count("Cookie"), 0u) << "no cookie to send, no header";
}

// The line break inside the value is dropped and the rest stays one quoted value, so the server
// sees a single Cookie header and no X-Evil.
TEST(Post, CookieValuesCannotAddHeaders) {
  FakeService svc;
  svc.answer(200, "{}");
  ASSERT_TRUE(post("/p", json::Json::object(), {{"sessione", "s1\r\nX-Evil: 1"}}, {svc.base()}).ok());
  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].count("X-Evil"), 0u);
  EXPECT_EQ(seen[0].header("Cookie"), "sessione=\"s1X-Evil: 1\"");
}

TEST(Post, ReadsBodyAsObjectAndSetCookiesLaterWinning) {
  struct Case {
    const char* body;
    const char* type;
    json::Json want;
  } cases[] = {
      {R"({"name":"Anna","n":2})", "application/json", json::Json{{"name", "Anna"}, {"n", 2}}},
      {"<html><body>Bad Gateway</body></html>", "text/html", json::Json::object()},
      {"", "text/plain", json::Json::object()},
      {R"(["not","an","object"])", "application/json", json::Json::object()},
      {R"({"error":"cut off)", "application/json", json::Json::object()},
  };
  for (const auto& c : cases) {
    FakeService svc;
    // Of these four lines two cookies remain: the later dispositivo replaces the earlier one, the
    // quotes around the sessione value come off, and the name with a space in it is dropped.
    svc.answer(502, c.body, {"dispositivo=old; Path=/", "sessione=\"quoted\"", "bad name=x", "dispositivo=new; Secure"},
               c.type);
    auto r = post("/p", json::Json::object(), {}, {svc.base()});
    // An answer with an error status is still a result here; post fails only when no usable answer
    // comes. Judging the status is left to the callers.
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(r->body, c.want) << c.body;
    EXPECT_EQ(r->cookies, (std::map<std::string, std::string>{{"dispositivo", "new"}, {"sessione", "quoted"}}));
  }
}

TEST(Post, FailsWhenNoAnswerComes) {
  testing::SilentPort silent;
  FakeService slow;
  slow.answer([&](const httplib::Request&, httplib::Response& r) {
    slow.hold();
    r.set_content("{}", "application/json");
  });
  testing::HangUpPort hangUp;
  // Four ways to get no answer: a connection that nobody serves, a request held past the 300 ms
  // limit, a close without a reply, and a port without a listener.
  for (const std::string& base : {silent.base(), slow.base(), hangUp.base(), testing::closedBase()}) {
    auto r = post("/api/login", json::Json::object(), {}, {base, 300ms});
    ASSERT_FALSE(r.ok()) << base;
    // The error names the full address that was asked, unlike the general text that SignIn and
    // NetKey give for the same failure.
    EXPECT_NE(r.error().text().find("Post \"" + base + "/api/login\""), std::string::npos) << r.error().text();
  }
}

// The service's own reason is used only when "error" is a text and not empty; otherwise the status
// is named. The key must match exactly, so "Error" does not count, while the settings override
// does accept keys in another case.
TEST(Message, ServiceReasonOrStatus) {
  struct Case {
    json::Json body;
    int status;
    const char* want;
  } cases[] = {
      {json::Json{{"error", "wrong e-mail or password"}}, 401, "wrong e-mail or password"},
      {json::Json{{"error", ""}}, 500, "the Tavrix service answered 500"},
      {json::Json{{"error", 5}}, 502, "the Tavrix service answered 502"},
      {json::Json{{"Error", "other case"}}, 503, "the Tavrix service answered 503"},
      {json::Json::object(), 418, "the Tavrix service answered 418"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.body, c.status), c.want) << c.body.dump();
}

TEST(SignIn, SendsCleanAddressExactPasswordAndKnownDevice) {
  TempDir t;
  std::string store = writeAccount(t, R"({"email":"anna@studio.test","session":"","device":"dev-old"})");
  FakeService svc;
  svc.answer(200, R"({"name":"Anna Rossi","studio":"Studio Demo","extra":1})", kGoodCookies);

  // The address is trimmed and put in lower case, but the password must go out with its spaces,
  // since they may be part of it.
  AccountResult r = SignIn(store, "  Anna@Studio.TEST ", " pass word ", {svc.base()});
  ASSERT_TRUE(r.err.ok()) << r.err.error().text();
  // The fields are e-mail, session, device, name and studio. The device from the answer, dev-1,
  // has replaced the stored dev-old.
  EXPECT_EQ(r.account, (Account{"anna@studio.test", "ses-1", "dev-1", "Anna Rossi", "Studio Demo"}));
  EXPECT_EQ(readOr(store + "/account.json"), encodeAccount(r.account));

  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/login");
  EXPECT_EQ(seen[0].body, R"({"email":"anna@studio.test","password":" pass word "})");
  // Only the device is sent, which tells the service that it has seen this one before.
  EXPECT_EQ(seen[0].header("Cookie"), "dispositivo=dev-old");
}

// The device is read on its own: a session of the wrong type does not lose it, and a stored
// session is not sent along when signing in. A file that is cut off or empty gives no device, yet
// the sign-in still goes ahead.
TEST(SignIn, FindsTheDeviceWhereverTheFileDecodes) {
  struct Case {
    const char* file;
    const char* cookie;  // nullptr: no Cookie header
  } cases[] = {
      {R"({"email":"a@b","session":7,"device":"dev-kept"})", "dispositivo=dev-kept"},
      {R"({"email":"a@b","session":"s","device":"dev-kept"})", "dispositivo=dev-kept"},
      {R"({"email":"a@b","device":"dev-kept)", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    TempDir t;
    std::string store = writeAccount(t, c.file);
    FakeService svc;
    svc.answer(200, "{}", kGoodCookies);
    ASSERT_TRUE(SignIn(store, "a@b", "p", {svc.base()}).err.ok());
    auto seen = svc.seen();
    ASSERT_EQ(seen.size(), 1u);
    if (c.cookie) {
      EXPECT_EQ(seen[0].header("Cookie"), c.cookie) << c.file;
    } else {
      EXPECT_EQ(seen[0].count("Cookie"), 0u) << c.file;
    }
  }
}

TEST(SignIn, AnswerWithoutDeviceCookieStoresNoDeviceAndIgnoresNonTextNames) {
  TempDir t;
  std::string store = writeAccount(t, R"({"email":"a@b","session":"","device":"dev-old"})");
  FakeService svc;
  svc.answer(200, R"({"name":5,"studio":null})", {"sessione=ses-9"});
  AccountResult r = SignIn(store, "a@b", "p", {svc.base()});
  ASSERT_TRUE(r.err.ok());
  // The old device is not carried over when the answer sets none; the number and the null given as
  // names become empty texts.
  EXPECT_EQ(r.account, (Account{"a@b", "ses-9", "", "", ""}));
  // Empty name and studio are left out of the file, while an empty device is still written.
  EXPECT_EQ(readOr(store + "/account.json"), R"({"email":"a@b","session":"ses-9","device":""})");
}

// A sign-in needs both a success status and a session cookie that is not empty. A 500 with good
// cookies opens nothing, and a 200 with only a device cookie fails as well.
TEST(SignIn, FailuresGiveTheirTextEmptyAccountAndChangeNoFile) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* type;
    std::vector<std::string> cookies;
    const char* want;
  } cases[] = {
      {"reason", 401, R"({"error":"wrong e-mail or password"})", "application/json", {}, "wrong e-mail or password"},
      {"html", 502, "<html>Bad Gateway</html>", "text/html", {}, "the Tavrix service answered 502"},
      {"cookies on failure", 500, "{}", "application/json", kGoodCookies, "the Tavrix service answered 500"},
      {"no session", 200, R"({"name":"Anna"})", "application/json", {"dispositivo=dev-1"},
       "the Tavrix service did not open a session"},
      {"empty session", 200, "{}", "application/json", {"sessione=; Path=/", "dispositivo=dev-1"},
       "the Tavrix service did not open a session"},
  };
  const std::string original = R"({"email":"old@b","session":"","device":"dev-old"})";
  for (const auto& c : cases) {
    TempDir t;
    std::string store = writeAccount(t, original);
    FakeService svc;
    svc.answer(c.status, c.body, c.cookies, c.type);
    AccountResult r = SignIn(store, "a@b", "p", {svc.base()});
    ASSERT_FALSE(r.err.ok()) << c.name;
    EXPECT_EQ(r.err.error().text(), c.want) << c.name;
    EXPECT_EQ(r.account, Account{}) << c.name;
    EXPECT_EQ(readOr(store + "/account.json"), original) << c.name;
    // No temporary file may stay beside the untouched account.
    EXPECT_EQ(entriesOf(store), std::vector<std::string>{"account.json"}) << c.name;
  }
}

TEST(SignIn, UnreachableServiceWithinTheLimit) {
  TempDir t;
  testing::SilentPort silent;
  testing::HangUpPort hangUp;
  for (const std::string& base : {silent.base(), hangUp.base(), testing::closedBase()}) {
    AccountResult r = SignIn(t / "account", "a@b", "p", {base, 300ms});
    ASSERT_FALSE(r.err.ok());
    // SignIn gives one plain text for each of these causes; the address and the detail that post
    // reports do not show.
    EXPECT_EQ(r.err.error().text(), "the Tavrix service cannot be reached");
    EXPECT_FALSE(files::exists(t / "account")) << "a failed request writes nothing";
  }
}

// The service's answers are small; one without end must not take the app's memory.
TEST(SignIn, AnAnswerWithoutEndStopsAtItsLimit) {
  constexpr std::size_t MiB = 1024 * 1024;
  testing::RawServer endless([](int fd, std::stop_token stop) {
    testing::RawServer::readHead(fd);
    // There is no Content-Length, so the body lasts until the connection closes, and the name's
    // text is never ended. The session cookie has already arrived by then, which makes the missing
    // account below a real check.
    std::string head = "HTTP/1.1 200 OK\r\nSet-Cookie: sessione=s\r\nContent-Type: application/json\r\n\r\n{\"name\":\"";
    if (!testing::RawServer::writeAll(fd, head)) return;
    // Stops at 256 MiB, so a client without a limit fails the test rather than the machine.
    const std::string chunk(64 * 1024, 'a');
    for (std::size_t sent = 0; sent < 256 * MiB && !stop.stop_requested(); sent += chunk.size()) {
      if (!testing::RawServer::writeAll(fd, chunk)) return;
    }
  });
  TempDir t;
  std::string store = writeAccount(t, R"({"email":"a@b","session":"ses-1","device":"dev-1"})");
  // Taken before both calls, so the limit below covers what SignIn and NetKey add together: less
  // than 32 MiB, where the server would send up to 256 MiB to each.
  const std::size_t before = testing::residentBytes();

  // The 20 s leave room for the size limit to end the call; a short time limit could end it first
  // with a different error.
  AccountResult in = SignIn(t / "fresh", "a@b", "p", {endless.base(), 20s});
  ASSERT_FALSE(in.err.ok()) << in.account.name.size() << " bytes of a name";
  EXPECT_EQ(in.err.error().text(), "the Tavrix service sent too large an answer");
  auto key = NetKey(store, {endless.base(), 20s});
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().text(), "the Tavrix service sent too large an answer");
  EXPECT_LT(testing::residentBytes(), before + 32 * MiB);
  EXPECT_FALSE(files::exists(t / "fresh"));
}

TEST(SignIn, FollowsTheServiceToWhereItMoved) {
  TempDir t;
  std::string store = writeAccount(t, R"({"email":"a@b","session":"","device":"dev-old"})");
  FakeService svc;
  // Just the first path is redirected, to a Location without a host, so the second request is
  // answered and the chain ends after two.
  svc.answer([](const httplib::Request& q, httplib::Response& r) {
    if (q.path == "/api/login") {
      r.status = 308;
      r.set_header("Location", "/v2/api/login");
      return;
    }
    for (const auto& c : kGoodCookies) r.set_header("Set-Cookie", c);
    r.set_content(R"({"name":"Anna"})", "application/json");
  });
  AccountResult r = SignIn(store, "a@b", "p", {svc.base()});
  ASSERT_TRUE(r.err.ok()) << r.err.error().text();
  EXPECT_EQ(r.account, (Account{"a@b", "ses-1", "dev-1", "Anna", ""}));
  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/v2/api/login");
  EXPECT_EQ(seen[1].body, R"({"email":"a@b","password":"p"})") << "the method and body stay for 308";
  // The device cookie must go along to the new path, or the service would take this for an unknown
  // device.
  EXPECT_EQ(seen[1].header("Cookie"), "dispositivo=dev-old");
}

TEST(SignIn, CountsEvenWhenTheAccountCannotBeWritten) {
  TempDir t;
  ASSERT_TRUE(files::write(t / "plain", "x").ok());
  FakeService svc;
  svc.answer(200, "{}", kGoodCookies);
  // "plain" is a file, so no folder can be made below it. The service has opened the session by
  // then, which is why the result carries an error and a filled account together.
  AccountResult r = SignIn(t / "plain/account", "a@b", "p", {svc.base()});
  ASSERT_FALSE(r.err.ok());
  EXPECT_FALSE(r.err.error().text().empty());
  // A failed write must stay distinct from being signed out, because the session itself is valid.
  EXPECT_FALSE(isError(r.err.error(), ErrSignedOut));
  EXPECT_EQ(r.account.session, "ses-1") << "the account still comes back";
}

TEST(NetKey, WithoutSignedInAccountAsksNothing) {
  TempDir t;
  FakeService svc;
  svc.answer(200, R"({"control":"http://c","key":"k"})");
  for (const char* file : {"", R"({"email":"a@b","session":"","device":"d"})"}) {
    std::string store = writeAccount(t, file);
    auto r = NetKey(store, {svc.base()});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(isError(r.error(), ErrSignedOut));
  }
  // One server is used for both files, so this covers both calls: without a stored session NetKey
  // returns before it sends anything.
  EXPECT_TRUE(svc.seen().empty());
}

TEST(NetKey, SendsSessionAndDeviceAndGivesControlAndKey) {
  TempDir t;
  std::string store = writeAccount(t, R"({"email":"a@b","session":"ses-1","device":"dev-1"})");
  FakeService svc;
  svc.answer(200, R"({"control":"https://coord.test","key":"tskey-1"})");
  auto r = NetKey(store, {svc.base()});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->control, "https://coord.test");
  EXPECT_EQ(r->key, "tskey-1");
  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/net-key");
  // The body stays an empty object; who is asking is told by the cookies alone.
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[0].header("Cookie"), "sessione=ses-1; dispositivo=dev-1");

  // Without a device only the session goes.
  store = writeAccount(t, R"({"email":"a@b","session":"ses-1","device":""})");
  ASSERT_TRUE(NetKey(store, {svc.base()}).ok());
  // The server keeps both requests, so the last one is the call without a device.
  EXPECT_EQ(svc.seen().back().header("Cookie"), "sessione=ses-1");
}

// 401 and 403 mean signed out whatever the body says, so "session expired" does not come through.
// Other failures take their text from message, and a 200 still fails unless control is a text and
// key a text that is not empty.
TEST(NetKey, FailuresByStatusAndBody) {
  struct Case {
    int status;
    const char* body;
    const char* want;  // nullptr: signed out by identity
  } cases[] = {
      {401, R"({"error":"session expired"})", nullptr},
      {403, "<html>Forbidden</html>", nullptr},
      {500, "", "the Tavrix service answered 500"},
      {503, R"({"error":"maintenance until noon"})", "maintenance until noon"},
      {200, R"({"control":"http://c"})", "the Tavrix service sent no network key"},
      {200, R"({"control":"http://c","key":""})", "the Tavrix service sent no network key"},
      {200, R"({"control":7,"key":"k"})", "the Tavrix service sent no network key"},
      {200, "not json", "the Tavrix service sent no network key"},
  };
  const std::string original = R"({"email":"a@b","session":"ses-1","device":"dev-1"})";
  for (const auto& c : cases) {
    TempDir t;
    std::string store = writeAccount(t, original);
    FakeService svc;
    svc.answer(c.status, c.body);
    auto r = NetKey(store, {svc.base()});
    ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
    if (c.want) {
      EXPECT_EQ(r.error().text(), c.want);
      EXPECT_FALSE(isError(r.error(), ErrSignedOut));
    } else {
      EXPECT_TRUE(isError(r.error(), ErrSignedOut)) << c.status;
      EXPECT_EQ(r.error().text(), "signed out");
    }
    EXPECT_EQ(readOr(store + "/account.json"), original) << "the caller decides what to forget";
  }
}

// A key asked for at every start must not crash the app at every start.
TEST(NetKey, HostileAnswersGiveAnErrorNotACrash) {
  // At 70000 levels the JSON reader refuses the text whole, so the body counts as an empty object
  // and the key is missing, even where control itself was fine.
  const std::string deep = std::string(70000, '[') + std::string(70000, ']');
  struct Case {
    std::string body;
    const char* want;
  } cases[] = {
      {deep, "the Tavrix service sent no network key"},
      {R"({"control":"http://c","key":)" + deep + "}", "the Tavrix service sent no network key"},
      {"{\"error\":\"caf\xe9 closed\"}", "caf\xef\xbf\xbd closed"},
  };
  for (const auto& c : cases) {
    TempDir t;
    std::string store = writeAccount(t, R"({"email":"a@b","session":"ses-1","device":"dev-1"})");
    FakeService svc;
    // Picks the status from the wanted text: those that start with "the" belong to a 200 without a
    // key, while the "caf" one needs a failure status, since the service's reason is read only
    // then.
    svc.answer(c.want[0] == 't' ? 200 : 500, c.body);
    auto r = NetKey(store, {svc.base()});
    ASSERT_FALSE(r.ok());
    // In the last case the single byte e9 is not valid UTF-8 and comes out as the three bytes of
    // the replacement character, with the rest of the reason kept.
    EXPECT_EQ(r.error().text(), c.want);
  }
}

TEST(NetKey, UnreachableService) {
  TempDir t;
  std::string store = writeAccount(t, R"({"email":"a@b","session":"ses-1","device":"dev-1"})");
  auto r = NetKey(store, {testing::closedBase(), 300ms});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the Tavrix service cannot be reached");
}

}  // namespace
}  // namespace tvx::linkauth
