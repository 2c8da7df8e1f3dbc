/*
 * Shared steps for the diagnostic modes that open a real desktop: gathering a sign-in, preparing
 * the settings, starting the client and waiting for its process, measuring its window, stopping it
 * and picking lines out of a log. Test mode has to be entered before the settings are prepared,
 * because it selects the file they are written to; otherwise the user's own desktop.json would
 * change.
 */
#include "app/diagnostic_desktop.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/connect.h"
#include "app/credentials.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_output.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/windows.h"

namespace tvx::app {

using namespace std::chrono_literals;

void enterTestMode(int desktopPort) {
  setTestMode(true);
  setLocalDesktopPort(desktopPort);
}

// Keys not in the text keep the value from `base`, and a repeated key takes its last value. Only
// the prefix is cut off, so "password= a=b " gives "a=b".
TestCredentials parseCredentialsFile(std::string_view text, TestCredentials base) {
  for (const std::string& line : splitLines(text)) {
    if (line.rfind("user=", 0) == 0) base.user = trimSpace(std::string_view(line).substr(5));
    if (line.rfind("password=", 0) == 0) base.password = trimSpace(std::string_view(line).substr(9));
  }
  return base;
}

std::optional<std::string> credentialsFileText() {
  auto path = process::getenv("TAVRIX_TEST_CRED_FILE");
  if (!path || path->empty()) return std::nullopt;
  auto text = files::read(*path);
  if (!text) return std::nullopt;
  return *text;
}

TestCredentials credentialsFromLines(std::istream& in) {
  TestCredentials c;
  std::string line;
  if (std::getline(in, line)) c.user = trimSpace(line);
  if (std::getline(in, line)) c.password = trimSpace(line);
  return c;
}

// Has no fallback to saved credentials or input: both values must come from the file.
std::optional<TestCredentials> credentialsFromFileOnly() {
  auto text = credentialsFileText();
  TestCredentials c = text ? parseCredentialsFile(*text) : TestCredentials{};
  if (c.user.empty() || c.password.empty()) {
    say("FAIL: TAVRIX_TEST_CRED_FILE con user= e password=");
    return std::nullopt;
  }
  return c;
}

// Later sources override earlier ones: the saved sign-in, the user name from the environment, then
// the file. If there is still no password, both values are read from `in`, and a user name found
// before is replaced too.
TestCredentials testCredentials(const std::string& pc, std::istream& in) {
  TestCredentials c;
  if (Credentials saved = loadCredentials(pc); saved.found) c = {saved.user, saved.password};
  if (auto u = process::getenv("TAVRIX_TEST_USER")) c.user = *u;
  if (auto text = credentialsFileText()) c = parseCredentialsFile(*text, c);
  if (c.password.empty()) c = credentialsFromLines(in);
  return c;
}

LaunchParts testLaunchParts() {
  LaunchParts p = defaultLaunchParts();
  // A refusal is only logged, so the run brings up no prompt on the page and drops no saved
  // credentials through this handler.
  p.refused = [](int code, const std::string& user, bool failed, const linknet::Line&) {
    logf("desktop: not opened for {} (exit code {}{})", quoted(user), code, failed ? ", no connection" : "");
  };
  return p;
}

Status prepareDesktopSettings(const Placement& window, int textSize) {
  DesktopSettings s = loadDesktopSettings();
  s.window = window;
  s.text_size = std::to_string(textSize);
  s.fullscreen = false;
  // Saved as the user's change, so it goes in even when the stored file cannot be read.
  return saveDesktopSettings(std::move(s), SavedBy::user);
}

// startDesktop returns at once, so the process id is polled every 100 ms; 0 means the launch ended
// or the limit passed without a client.
pid_t startTestDesktop(DesktopLauncher& launcher, const TestCredentials& c, Duration limit) {
  launcher.startDesktop(c.user, c.password);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pid_t pid = launcher.desktopProcess()) return pid;
    // A launch that ended without a client will not bring one.
    if (!launcher.busy()) return 0;
    std::this_thread::sleep_for(100ms);
  }
  // One last look, for a client that came up during the final sleep.
  return launcher.desktopProcess();
}

WindowSeen desktopWindow(pid_t pid) {
  double x = 0, y = 0, w = 0, h = 0;
  WindowSeen seen;
  if (pid > 0 && platform::tvx_window_bounds(pid, &x, &y, &w, &h) == 1) {
    seen = {true, static_cast<int>(w), static_cast<int>(h), static_cast<int>(x), static_cast<int>(y)};
  }
  return seen;
}

void stopClient(pid_t pid) {
  // kill treats 0 and negative numbers as process groups; 0 would signal the caller's own group.
  if (pid <= 0) return;
  (void)process::run({.argv = {"kill", std::to_string(pid)}, .out = process::Output::Null, .err = process::Output::Null},
                     10s);
}

std::string buildFolder() {
  const std::string dir = homeDir() + "/.tavrix/build";
  (void)files::makeDirs(dir, 0700);
  return dir;
}

AppLogFile::AppLogFile(std::string path) : path_(std::move(path)) {
  // The "e" sets close-on-exec, so a client started later does not inherit the log file. When the
  // open fails, logging stays where it was and the other methods do nothing.
  file_ = std::fopen(path_.c_str(), "we");
  if (file_ == nullptr) return;
  ::fchmod(::fileno(file_), 0600);
  log::setOutput(file_);
}

AppLogFile::~AppLogFile() {
  if (file_ == nullptr) return;
  // Logging has to leave the file before it is closed, or the next log line would write to a
  // closed stream.
  log::setOutput(nullptr);
  std::fclose(file_);
}

void AppLogFile::flush() {
  // Buffered lines reach the file only here or at the close, so flush before reading it back.
  if (file_ != nullptr) std::fflush(file_);
}

// Drops the first two blank-separated fields: "a b desktop: on" gives "desktop: on". A line with
// fewer than two blanks gives an empty string.
std::string withoutDateAndTime(std::string_view line) {
  for (int field = 0; field < 2; ++field) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return {};
    line.remove_prefix(blank + 1);
  }
  return std::string(line);
}

std::vector<std::string> linesContaining(std::string_view text, const std::vector<std::string>& needles,
                                         std::size_t keep) {
  std::vector<std::string> out;
  for (std::string& line : splitLines(text)) {
    for (const std::string& n : needles) {
      if (line.find(n) != std::string::npos) {
        out.push_back(std::move(line));
        // The line has been moved away, so no further needle may be tried on it; this also keeps a
        // line with two matches from appearing twice.
        break;
      }
    }
  }
  // Keeps the newest matches: with 5 found and `keep` 2, the first 3 go. A `keep` of 0 means no
  // limit.
  if (keep > 0 && out.size() > keep) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(keep));
  return out;
}

}  // namespace tvx::app
