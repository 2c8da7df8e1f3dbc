/*
 * Sorts the desktop client's exit by its code, its running time and the end of its log, and builds
 * the page scripts that report it. ConnectFailed looks for error markers in the log, Reached
 * builds on its answer, and decideRefusal maps a code to a text key and a way to show it.
 */
#include "linkui/desktop_failure.h"

#include <algorithm>
#include <array>

#include "core/json.h"

namespace tvx::linkui {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 4> markers{"ERRCONNECT_", "Timeout waiting for activation",
                                                  "freerdp_connect: failed", "ERRINFO_"};

bool hasMarker(std::string_view tail) {
  std::string t(tail);
  // A connection the user cancelled is not a failed one.
  if (t.find("Connection aborted by user") != std::string::npos) {
    const std::string cancelled = "ERRCONNECT_CONNECT_CANCELLED";
    // Only the cancel code is erased, as it would match "ERRCONNECT_"; any other marker in the log
    // still counts.
    for (auto at = t.find(cancelled); at != std::string::npos; at = t.find(cancelled, at)) t.erase(at, cancelled.size());
  }
  return std::any_of(markers.begin(), markers.end(), [&](std::string_view m) { return t.find(m) != std::string::npos; });
}

bool oneOf(int code, std::initializer_list<int> codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

// Yields a quoted and escaped literal, so quotes or line breaks in a text cannot end the string in
// the script.
std::string jsonText(std::string_view s) { return json::dump(json::Json(std::string(s))); }

}  // namespace

bool ConnectFailed(int code, Duration elapsed, std::string_view tail) {
  if (code < 128 || elapsed > 180s) return false;
  return hasMarker(tail);
}

// The order matters: a failed connection overrules the codes below. A code under 128, -1 included,
// counts as reached; an unlisted one from 128 up only after more than 30 s, so 133 without a
// marker is reached after 40 s but not after 10 s.
bool Reached(int code, Duration elapsed, std::string_view tail) {
  if (ConnectFailed(code, elapsed, tail)) return false;
  if (code == 131) return true;
  if (oneOf(code, {132, 134, 135, 148, 149, 151, 152, 154, 155, 156, 157})) return false;
  if (code < 128) return true;
  return elapsed > 30s;
}

// The specific codes go before `failed`, which by itself gives only "desk_timeout" but also picks
// the box over a new sign-in.
Refusal decideRefusal(int code, bool failed) {
  Refusal r;
  if (oneOf(code, {132, 134, 154, 155})) {
    r.text = "rejected";
    r.forget = true;
  } else if (code == 135) {
    r.text = "account_locked";
  } else if (oneOf(code, {148, 149, 151, 152, 156, 157})) {
    r.text = "account_bad";
  } else if (failed) {
    r.text = "desk_timeout";
  } else {
    return r;
  }
  r.show = failed ? Refusal::Show::failureBox : Refusal::Show::signInAgain;
  return r;
}

std::string RejectedScript(std::string_view user, std::string_view text) {
  return "window.tvxDesktopRejected && window.tvxDesktopRejected(" + jsonText(user) + ", " + jsonText(text) + ");";
}

std::string FailedScript(std::string_view text) {
  return "window.tvxDesktopFailed && window.tvxDesktopFailed(" + jsonText(text) + ");";
}

std::string NoticeScript(std::string_view text) {
  return "window.tvxDesktopNotice && window.tvxDesktopNotice(" + jsonText(text) + ");";
}

std::string NoticeRetryScript(std::string_view text, std::string_view label) {
  return "window.tvxDesktopNotice && window.tvxDesktopNotice(" + jsonText(text) + ", " + jsonText(label) + ");";
}

}  // namespace tvx::linkui
