#pragma once
// What the desktop client's exit means: a session reached, a refused sign-in or account, or a
// connection that never came up; and the page scripts that tell the user.
#include <string>
#include <string_view>

#include "core/duration.h"

namespace tvx::linkui {

// The client's exit status (0 to 255, -1 for a signal), the time it ran and the end of its log.
bool ConnectFailed(int code, Duration elapsed, std::string_view tail);
bool Reached(int code, Duration elapsed, std::string_view tail);

// What the page is told once a session was not reached.
struct Refusal {
  enum class Show { nothing, signInAgain, failureBox };
  Show show = Show::nothing;
  std::string text;    // the text's key: "rejected", "account_locked", "account_bad" or "desk_timeout"
  bool forget = false;  // the stored password is wrong: forget it
};
Refusal decideRefusal(int code, bool failed);

// window.tvxDesktopRejected(user, text) and window.tvxDesktopFailed(text), when the page has them.
std::string RejectedScript(std::string_view user, std::string_view text);
std::string FailedScript(std::string_view text);
// The notice line: shown with a text, removed with an empty one; the retry form adds a button.
std::string NoticeScript(std::string_view text);
std::string NoticeRetryScript(std::string_view text, std::string_view label);

}  // namespace tvx::linkui
