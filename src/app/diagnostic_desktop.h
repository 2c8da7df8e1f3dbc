#pragma once
// The steps that the desktop self tests share: test mode, the test credentials, the settings of
// a case, the client started and watched from outside, and the files they leave for the tester.
#include <sys/types.h>

#include <cstdio>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop_launch.h"
#include "app/desktop_settings.h"
#include "core/duration.h"
#include "core/error.h"

namespace tvx::app {

// Own state files, another local desktop port, and the window watchers' test behaviour.
void enterTestMode(int desktopPort);

struct TestCredentials {
  std::string user;
  std::string password;
};

// The credentials file's lines over `base`: "user=" and "password=" lines, trimmed, a later one
// winning; other lines are ignored.
TestCredentials parseCredentialsFile(std::string_view text, TestCredentials base = {});
// The file that TAVRIX_TEST_CRED_FILE names; nothing when unset or unreadable.
std::optional<std::string> credentialsFileText();

// The saved credentials of `pc`, then TAVRIX_TEST_USER, then the credentials file; when still
// no password is known, a user line and a password line from `in`.
TestCredentials testCredentials(const std::string& pc, std::istream& in);
// Both from the credentials file alone; else the mode's FAIL line is printed and nothing answered.
std::optional<TestCredentials> credentialsFromFileOnly();
// Two trimmed lines from `in`; empty ones where it ends first.
TestCredentials credentialsFromLines(std::istream& in);

// The launch parts of the self tests: the app's own, except that a refused sign-in is only
// logged, so a wrong test password never costs the user a saved one.
LaunchParts testLaunchParts();

// The case's window, text size and windowed mode, saved (to desktop-test.json in test mode).
Status prepareDesktopSettings(const Placement& window, int textSize);

// Starts the desktop and waits up to `limit` for the client's process id; 0 when none came.
pid_t startTestDesktop(DesktopLauncher& launcher, const TestCredentials& c, Duration limit);

// The client's window as the bounds rule finds it.
struct WindowSeen {
  bool ok = false;
  int w = 0, h = 0, x = 0, y = 0;
};
WindowSeen desktopWindow(pid_t pid);

// Ends the client with `kill` (SIGTERM), as a tester would.
void stopClient(pid_t pid);

// ~/.tavrix/build, where the self tests leave their pictures and logs; made when missing.
std::string buildFolder();

// The app's log sent to a file of the self test's, emptied first; back to standard error when
// the mode ends. A file that cannot be opened leaves the log where it was.
class AppLogFile {
 public:
  explicit AppLogFile(std::string path);
  ~AppLogFile();
  AppLogFile(const AppLogFile&) = delete;
  AppLogFile& operator=(const AppLogFile&) = delete;
  const std::string& path() const { return path_; }
  void flush();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// A log line without its first two fields, the date and the time.
std::string withoutDateAndTime(std::string_view line);

// The lines of `text` that contain any of `needles`; the last `keep` of them when keep > 0.
std::vector<std::string> linesContaining(std::string_view text, const std::vector<std::string>& needles,
                                         std::size_t keep = 0);

}  // namespace tvx::app
