#pragma once
// The frame of the diagnostics that drive the app's window: the window itself (hidden unless
// asked for), the report function its scripts call, the work folder watched by the window
// watchdog, the probe of the window's waits, and the finishing step that runs once.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_probe.h"
#include "core/error.h"
#include "core/sync.h"
#include "linkcrash/watchdog.h"
#include "platform/window.h"

namespace tvx::app {

// TAVRIX_TEST_LANG, or "it" when it is unset or names none of the languages.
std::string trialLanguage();

// The end of a trial. Several tasks race to it (a result, a time limit, the app closing); the
// first one prints and decides the exit status, the others change nothing.
class TrialFinish {
 public:
  explicit TrialFinish(std::function<void(const std::string&)> say = sayLine) : say_(std::move(say)) {}
  static void sayLine(const std::string& line);

  // Lines printed before the RESULT line, asked for at the moment of finishing.
  void setFigures(std::function<std::vector<std::string>()> figures) { figures_ = std::move(figures); }
  // Runs once, right after the RESULT line.
  void setAfter(std::function<void()> after) { after_ = std::move(after); }

  // False when the trial had already finished.
  bool finish(const std::string& outcome, int status);
  bool finished() const { return done_.isSet(); }
  int status() const { return status_.load(); }
  // Waits until the trial finished, or `limit` passed; true when it finished.
  bool waitFinished(std::chrono::nanoseconds limit) { return done_.wait(limit); }

 private:
  std::function<void(const std::string&)> say_;
  std::function<std::vector<std::string>()> figures_;
  std::function<void()> after_;
  std::mutex mu_;
  bool started_ = false;
  std::atomic<int> status_{0};
  Event done_;
};

struct TrialOptions {
  // "update" or "signin": a work folder "tavrix-<kind>-trial-<pid>" with the watchdog on it and
  // the probe of the window's waits. Empty: neither.
  std::string kind;
  // Names the trial in its hang reports ("update trial").
  std::string label;
  // Printed before each changed report ("page:", "button:").
  std::string reportPrefix;
  // Turns a report into the text that is compared and printed.
  std::function<std::string(const std::string&)> tidy;
  // Pages besides the built-in ones whose scripts may report.
  std::vector<std::string> callerOrigins;
  // Between the RESULT line and the closing of the window.
  std::chrono::milliseconds closeAfter{0};
};

class WindowTrial {
 public:
  // The window is created here; the loop runs in `run`.
  static Result<std::unique_ptr<WindowTrial>> open(TrialOptions opts);
  // The same, with "FAIL: " and the error printed when there is no trial.
  static std::unique_ptr<WindowTrial> openOrSay(TrialOptions opts);
  ~WindowTrial();
  WindowTrial(const WindowTrial&) = delete;
  WindowTrial& operator=(const WindowTrial&) = delete;

  platform::Window& window() { return *window_; }

  // Called on the window's thread with each report that differs from the one before.
  void onReport(std::function<void(const std::string&)> fn);
  std::string lastReport();

  // Prints the figures (with a work folder: the longest window wait and the hang reports), then
  // "RESULT: " and the outcome, removes the work folder and closes the window. Once only.
  bool finish(const std::string& outcome, int status) { return finish_.finish(outcome, status); }
  bool finished() const { return finish_.finished(); }
  bool waitFinished(std::chrono::nanoseconds limit) { return finish_.waitFinished(limit); }
  TrialFinish& finishing() { return finish_; }

  // Runs the window's event loop until the trial has finished and the window closed; answers
  // the exit status.
  int run();

  const std::string& workDir() const { return workDir_; }

 private:
  WindowTrial() = default;
  void report(std::string text);
  std::vector<std::string> figures();

  TrialOptions opts_;
  std::unique_ptr<platform::Window> window_;
  std::string workDir_;
  std::unique_ptr<linkcrash::Watchdog> watchdog_;
  std::unique_ptr<WindowProbe> probe_;
  TrialFinish finish_;
  std::mutex reportMu_;
  std::string last_;
  std::function<void(const std::string&)> onReport_;
  std::jthread closer_;
};

// Ends the process of a window trial once its window is gone: tasks of the trial may still wait
// on the network, and nothing of theirs must run while the process takes itself apart.
[[noreturn]] void endTrialProcess(int status);

}  // namespace tvx::app
