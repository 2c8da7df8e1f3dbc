// Sending reports: the object's members, the request's headers, what counts as received, and
// which reports stay for the next time.
#include "linkcrash/send.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "core/files.h"
#include "core/json.h"
#include "linkauth/account.h"
#include "linkcrash/report_crashes.h"
#include "linkcrash/report_text.h"
#include "linkcrash/reports.h"
#include "unit/linkauth/fake_service.h"
#include "unit/support/log_capture.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tvx::linkcrash {
namespace {

using testing::FakeService;
using testing::LogCapture;
using testing::TempDir;

// The first test compares the whole JSON body with a literal that spells out all five values here,
// so changing one means changing that string too.
const Origin kFrom{"linux", "26.016", "studio-laptop.local", "Debian GNU/Linux 12 amd64", "anna@studio.test"};

std::chrono::system_clock::time_point at(std::time_t t) { return std::chrono::system_clock::from_time_t(t); }
// 2026-03-14T08:30:05Z
constexpr std::time_t kWhen = 1773477005;

// The body is compared as one string, so the order of the members and the lack of white space are
// part of what is checked. Two inputs are changed on the way: the kind "Hang!" goes out as "hang",
// and the 700 ms added to the time are dropped, not rounded up, so 08:30:05.7 is sent as
// 08:30:05Z.
TEST(Send, PostsTheEightMembersInOrderWithTheHeaders) {
  FakeService svc;
  svc.answer(200, "{}");
  auto st = Send("Hang!", "the window has not answered for 21s", at(kWhen) + 700ms, kFrom, {svc.base()});
  ASSERT_TRUE(st.ok()) << st.error().text();
  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/crash");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "TavrixLink (linux) 26.016");
  EXPECT_EQ(seen[0].body,
            R"({"platform":"linux","version":"26.016","device":"studio-laptop.local","os":"Debian GNU/Linux 12 amd64",)"
            R"("email":"anna@studio.test","kind":"hang","when":"2026-03-14T08:30:05Z",)"
            R"("text":"the window has not answered for 21s"})");
}

TEST(Send, OnlyTwoHundredCounts) {
  // Other success codes count as failures too: a 201 or 204 gives the same error as a 500, and a
  // 302 is reported by its own number. Each status gets a fresh service, so no earlier answer can
  // carry over.
  for (int status : {201, 204, 302, 400, 500, 503}) {
    FakeService svc;
    svc.answer(status, "{}");
    auto st = Send("go", "x", at(kWhen), kFrom, {svc.base()});
    ASSERT_FALSE(st.ok()) << status;
    EXPECT_EQ(st.error().text(), "the Tavrix service answered " + std::to_string(status));
  }
}

TEST(Send, ATransportErrorComesBackAndASilentServiceEndsAtTheLimit) {
  testing::SilentPort silent;
  // The second member of the target is the time limit, here 300 ms. The error has to name the
  // request's path and must not contain "answered", the word that marks an error made from a
  // status code.
  auto st = Send("go", "x", at(kWhen), kFrom, {silent.base(), 300ms});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find("/api/crash"), std::string::npos) << st.error().text();
  EXPECT_EQ(st.error().text().find("answered"), std::string::npos) << st.error().text();
}

TEST(Send, AHugeOrBrokenTextIsTrimmedAndMadeValid) {
  FakeService svc;
  svc.answer(200, "{}");
  // Both bad bytes sit near the start, in the part that trimming keeps, so the replacement can be
  // checked at a fixed place: byte 10 becomes the three bytes of U+FFFD after ten untouched x's.
  std::string text(200000, 'x');
  text[10] = '\xff';
  text[100] = '\xc3';  // the first byte of a character with no second
  ASSERT_TRUE(Send("go", text, at(kWhen), kFrom, {svc.base()}).ok());
  auto body = json::parse(svc.seen().at(0).body);
  ASSERT_TRUE(body.has_value());
  std::string sent = (*body)["text"].get<std::string>();
  // The limit holds for the text as sent, so it has to cover the "bytes cut" note and the growth
  // from replaced bytes, one byte becoming three.
  EXPECT_LE(sent.size(), kTrimLimit);
  EXPECT_NE(sent.find("bytes cut"), std::string::npos);
  EXPECT_EQ(sent.substr(0, 10), std::string(10, 'x'));
  EXPECT_EQ(sent.substr(10, 3), "\xef\xbf\xbd");  // U+FFFD in place of the bad byte
}

class SendingPending : public ::testing::Test {
 protected:
  // A report with a given name and modification time.
  std::string put(const std::string& name, const std::string& text, std::time_t mtime = kWhen) {
    EXPECT_TRUE(files::makeDirs(crashes, 0700));
    std::string path = crashes + "/" + name;
    EXPECT_TRUE(files::write(path, text));
    // Access and modification time are both set, with no fraction of a second. The modification
    // time matters, because it becomes the report's "when".
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
  // The kinds in the order in which the service received them, which shows both what was sent and
  // where the sending stopped.
  std::vector<std::string> kinds(const FakeService& svc) {
    std::vector<std::string> out;
    for (const auto& r : svc.seen()) out.push_back((*json::parse(r.body))["kind"].get<std::string>());
    return out;
  }

  TempDir support{"tvx-crash-send"};
  // Built from support.path, so it must stay declared after support: members are initialised in
  // the order of their declaration.
  std::string crashes = support.path + "/crashes";
};

TEST_F(SendingPending, AFailureKeepsThatReportAndTheNewerOnes) {
  FakeService svc;
  int n = 0;
  // The counter runs on through both calls of SendPending: request 1 gets 200, request 2 gets 500,
  // and requests 3 and 4, made by the second call, get 200 again. So the report that failed is
  // tried once more and goes through.
  svc.answer([&n](const httplib::Request&, httplib::Response& r) { r.status = ++n == 2 ? 500 : 200; });
  std::string a = put("crash-20260314-093005.127-go.txt", "first");
  std::string b = put("crash-20260314-093006.000-hang.txt", "second");
  std::string c = put("crash-20260314-093007.000-desktop.txt", "third");
  auto [sent, err] = SendPending(support.path, kFrom, {svc.base()});
  EXPECT_EQ(sent, 1);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text(), "the Tavrix service answered 500");
  EXPECT_FALSE(files::exists(a));
  EXPECT_TRUE(files::exists(b));
  EXPECT_TRUE(files::exists(c));
  // The "desktop" report was not even tried: the first failure ends the round, and a report is
  // deleted only once its own request got a 200.
  EXPECT_EQ(kinds(svc), (std::vector<std::string>{"go", "hang"}));
  // The next time the rest goes, oldest first.
  auto again = SendPending(support.path, kFrom, {svc.base()});
  EXPECT_EQ(again.sent, 2);
  EXPECT_TRUE(again.err.ok());
  EXPECT_TRUE(linkcrash::Pending(support.path).empty());
}

TEST_F(SendingPending, TheTimeIsTheFilesModificationInUTCAndTheKindItsName) {
  FakeService svc;
  svc.answer(200, "{}");
  // The name says 09:30:05.127 while the modification time is 08:30:05 UTC, so the expected "when"
  // shows that the time in the name is not used. The spaces around the text must arrive untouched.
  put("crash-20260314-093005.127-desktop.txt", "  client died  ", kWhen);
  ASSERT_EQ(SendPending(support.path, kFrom, {svc.base()}).sent, 1);
  auto body = *json::parse(svc.seen().at(0).body);
  EXPECT_EQ(body["when"], "2026-03-14T08:30:05Z");
  EXPECT_EQ(body["kind"], "desktop");
  EXPECT_EQ(body["text"], "  client died  ");
}

TEST_F(SendingPending, AnUnreadableReportIsSkippedAndStaysAndAHugeOneGoesTrimmed) {
  FakeService svc;
  svc.answer(200, "{}");
  // A folder with a report's name cannot be read, whoever runs the test.
  ASSERT_TRUE(files::makeDirs(crashes + "/crash-20260314-093000.000-go.txt"));
  // Eight MiB of a letter that needs no escaping in JSON, so the size of the request's body
  // follows that of the trimmed text.
  std::string huge = put("crash-20260314-093001.000-go.txt", std::string(8 << 20, 'z'));
  std::string bad = put("crash-20260314-093002.000-hang.txt", "caf\xe9 \xff\xfe");
  auto [sent, err] = SendPending(support.path, kFrom, {svc.base()});
  // A report that cannot be read is no error and does not end the round, unlike a failed send: the
  // folder comes first in the order, and the two reports after it still go.
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(linkcrash::Pending(support.path), std::vector<std::string>{crashes + "/crash-20260314-093000.000-go.txt"});
  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_LE((*json::parse(seen[0].body))["text"].get<std::string>().size(), kTrimLimit);
  EXPECT_LT(seen[0].body.size(), 2 * kTrimLimit);
  // Each bad byte gets its own U+FFFD: one for \xe9, which the space after it leaves incomplete,
  // and two for \xff\xfe.
  EXPECT_EQ((*json::parse(seen[1].body))["text"], "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd");
}

TEST_F(SendingPending, ReportCrashesLogsTheCountAndTheErrorAndSendsTheStoredEmail) {
  testing::SavedSettings saved;
  BuildSettings s = *settings();
  // This text has to come out as the request's "os", which shows that reportCrashes takes it from
  // the settings.
  s.systemText = "Debian GNU/Linux 12 amd64";
  setSettings(s);
  std::string store = support.path + "/account";
  ASSERT_TRUE(linkauth::save(store, {"anna@studio.test", "", "dev-1", "Anna", "Studio"}));
  FakeService svc;
  int n = 0;
  // With the second answer a 500, one run has both a success and a failure to log: one report
  // sent, the second refused, the third not tried.
  svc.answer([&n](const httplib::Request&, httplib::Response& r) { r.status = ++n == 2 ? 500 : 200; });
  put("crash-20260314-093005.127-go.txt", "first");
  put("crash-20260314-093006.000-hang.txt", "second");
  put("crash-20260314-093007.000-go.txt", "third");
  LogCapture logs;
  reportCrashes({support.path, store, "26.016", {svc.base()}});
  std::string text = logs.text();
  // The text looked for begins with a space and ends with a line break, so it has to close its log
  // line, whatever stands before it.
  EXPECT_NE(text.find(" crash reports sent: 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" crash reports: the Tavrix service answered 500 (kept for next time)\n"), std::string::npos)
      << text;
  auto body = *json::parse(svc.seen().at(0).body);
  EXPECT_EQ(body["email"], "anna@studio.test");
  EXPECT_EQ(body["os"], "Debian GNU/Linux 12 amd64");
  EXPECT_EQ(body["platform"], settings()->platform);
  // The test sets no device name itself, so it can only ask that one was filled in.
  EXPECT_FALSE(body["device"].get<std::string>().empty());
}

// With no report waiting there is neither a request nor a log line, not even a count of zero. No
// account was saved either, and that too passes in silence.
TEST_F(SendingPending, ReportCrashesWithNothingWaitingAsksNobody) {
  FakeService svc;
  LogCapture logs;
  reportCrashes({support.path, support.path + "/account", "26.016", {svc.base()}});
  EXPECT_TRUE(svc.seen().empty());
  EXPECT_EQ(logs.text(), "");
}

}  // namespace
}  // namespace tvx::linkcrash
