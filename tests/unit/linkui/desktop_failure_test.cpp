/*
 * Pins down how the end of a desktop session is judged from its exit code, running time and last
 * log output. Two questions come first: whether connecting failed, and whether the desktop was
 * reached. If it was not reached, the code and the failed flag select what to show, which text to
 * use and whether to forget. The last test checks the script calls that carry such texts to the
 * page.
 */
#include "linkui/desktop_failure.h"

#include <gtest/gtest.h>

namespace tvx::linkui {
namespace {

using namespace std::chrono_literals;
using Show = Refusal::Show;

// Holds the "ERRCONNECT_" marker that turns exit code 147 from a silent end into a reported
// failure.
constexpr const char* transport = "[ERROR][com.freerdp.core] - ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]";

TEST(DesktopFailure, DecisionTable) {
  struct Case {
    const char* what;
    int code;
    Duration elapsed;
    std::string tail;
    bool failed, reached;
    Show show;
    const char* text;
    // Follows the exit code rather than the failed flag: code 132 sets it both with and without a
    // failed connect, while 135 and 148 leave it unset.
    bool forget;
  } cases[] = {
      {"ended normally", 0, 5s, "", false, true, Show::nothing, "", false},
      {"transport failure with marker", 147, 10s, transport, true, false, Show::failureBox, "desk_timeout", false},
      {"147 without marker", 147, 10s, "", false, false, Show::nothing, "", false},
      {"147 after a long session", 147, 45s, "", false, true, Show::nothing, "", false},
      {"cancelled by the user", 145, 10s, "Connection aborted by user\nERRCONNECT_CONNECT_CANCELLED", false, false,
       Show::nothing, "", false},
      {"rejected without marker", 154, 3s, "", false, false, Show::signInAgain, "rejected", true},
      {"rejected after 200 s with marker", 132, 200s, "ERRCONNECT_", false, false, Show::signInAgain, "rejected", true},
      {"rejected with marker", 132, 2s, "ERRCONNECT_LOGON_FAILURE", true, false, Show::failureBox, "rejected", true},
      {"locked", 135, 2s, "", false, false, Show::signInAgain, "account_locked", false},
      {"account expired", 148, 2s, "", false, false, Show::signInAgain, "account_bad", false},
      {"killed", -1, 2s, transport, false, true, Show::nothing, "", false},
      {"session lost after it was up", 131, 3s, "", false, true, Show::nothing, "", false},
      {"activation time-out marker", 200, 4s, "Timeout waiting for activation", true, false, Show::failureBox,
       "desk_timeout", false},
  };
  for (const auto& c : cases) {
    // Failed and reached are not opposites. Code 147 without a marker is neither after 10s, but
    // counts as reached after 45s.
    EXPECT_EQ(ConnectFailed(c.code, c.elapsed, c.tail), c.failed) << c.what;
    EXPECT_EQ(Reached(c.code, c.elapsed, c.tail), c.reached) << c.what;
    // A session that reached the desktop has no refusal to decide, so the last three columns of
    // such rows are not checked.
    if (c.reached) continue;
    // Takes the flag from the table, not from ConnectFailed, so an error there does not spill over
    // into the checks below.
    Refusal r = decideRefusal(c.code, c.failed);
    EXPECT_EQ(r.show, c.show) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.forget, c.forget) << c.what;
  }
}

TEST(DesktopFailure, CancelledMarkerCountsWithoutTheAbortLine) {
  EXPECT_TRUE(ConnectFailed(145, 10s, "ERRCONNECT_CONNECT_CANCELLED"));
  // The same two lines without the last one are not a failure in the table above; the extra line
  // after the marker makes them count.
  EXPECT_TRUE(ConnectFailed(145, 10s, "Connection aborted by user\nERRCONNECT_CONNECT_CANCELLED\nERRINFO_LOGOFF"));
}

TEST(DesktopFailure, ScriptsCarryTextsAsJsonStrings) {
  // The quote and the line break arrive escaped, so the text stays one string argument. The
  // leading window check makes the script do nothing on a page that lacks the function.
  EXPECT_EQ(RejectedScript("a\"</script>'\n", "Windows on X"),
            "window.tvxDesktopRejected && window.tvxDesktopRejected(\"a\\\"</script>'\\n\", \"Windows on X\");");
  EXPECT_EQ(FailedScript("t"), "window.tvxDesktopFailed && window.tvxDesktopFailed(\"t\");");
  EXPECT_EQ(NoticeScript(""), "window.tvxDesktopNotice && window.tvxDesktopNotice(\"\");");
  EXPECT_EQ(NoticeRetryScript("busy", "now"), "window.tvxDesktopNotice && window.tvxDesktopNotice(\"busy\", \"now\");");
}

}  // namespace
}  // namespace tvx::linkui
