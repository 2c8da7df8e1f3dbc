/*
 * Runs a trial in a real window and prints its outcome. Opening a trial creates the window, binds
 * the function through which the page sends its reports and, when a kind is given, adds a private
 * work folder, a hang watchdog and a window probe. `run` then holds the caller in the event loop.
 * The first `finish` decides the outcome: it prints the figures and the result, removes the work
 * folder and schedules the window's closing, which ends the loop.
 */
#include "app/window_trial.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "app/bind.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_output.h"
#include "app/window_access.h"
#include "core/files.h"
#include "core/task.h"
#include "platform/process.h"
#include "texts/texts.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

namespace fs = std::filesystem;

std::string tempRoot() {
  auto t = process::getenv("TMPDIR");
  return t && !t->empty() ? *t : "/tmp";
}

// The folder is named after the process, so it is made here and now, or taken over only when
// it is already a private folder of this user: never through a link somebody else left.
Result<std::string> makeWorkDir(const std::string& kind) {
  // For process 4321 and kind "x" with TMPDIR unset, this gives /tmp/tavrix-x-trial-4321.
  std::string dir = fmt::format("{}/tavrix-{}-trial-{}", tempRoot(), kind, ::getpid());
  if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  if (errno != EEXIST) return Error(fmt::format("work folder {}: {}", dir, std::strerror(errno)));
  struct stat st{};
  // lstat describes a link itself, not its target, so a link fails the folder test even when it
  // points to a folder of this user.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return Error(fmt::format("work folder {}: there is something else of that name", dir));
  }
  // mkdir's mode applies only to a folder it creates; one that was already there is narrowed to
  // its owner here.
  if (::chmod(dir.c_str(), 0700) != 0) return Error(fmt::format("work folder {}: {}", dir, std::strerror(errno)));
  return dir;
}

// A folder that is missing or cannot be opened gives 0.
int nonEmptyFiles(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->file_size(ec) > 0) ++n;
  }
  return n;
}

}  // namespace

void TrialFinish::sayLine(const std::string& line) { say("{}", line); }

std::string trialLanguage() {
  std::string code = envText("TAVRIX_TEST_LANG", "it");
  return texts::isLanguage(code) ? code : "it";
}

// Only the first call has an effect; later ones answer false. The lock covers just the flag, so
// the hooks run without it. The figures must come before `after_`, because they count files in the
// work folder that `after_` deletes.
bool TrialFinish::finish(const std::string& outcome, int status) {
  {
    std::lock_guard lock(mu_);
    if (started_) return false;
    started_ = true;
  }
  status_ = status;
  if (figures_) {
    for (const auto& line : figures_()) say_(line);
  }
  say_("RESULT: " + outcome);
  if (after_) after_();
  done_.set();
  return true;
}

Result<std::unique_ptr<WindowTrial>> WindowTrial::open(TrialOptions opts) {
  std::unique_ptr<WindowTrial> t(new WindowTrial());
  t->opts_ = std::move(opts);

  platform::WindowOptions wo;
  wo.appName = "TavrixLink";
  wo.callerOrigins = t->opts_.callerOrigins;
  // A trial keeps nothing of the web engine's on disk.
  auto created = platform::createWindow(wo);
  if (!created) return created.error();
  t->window_ = std::move(created.value());
  t->window_->setTitle("TavrixLink");
  t->window_->setSize(464, 600);

  // The hooks below keep this raw pointer. It stays valid when the unique_ptr is moved to the
  // caller, since the object itself does not move.
  WindowTrial* self = t.get();
  bindFn(*t->window_, "tavrixTestReport", [self](std::string text) { self->report(std::move(text)); });

  // Without a kind there is no folder to hold hang reports, so neither the watchdog nor the probe
  // is made and `finish` prints no figures.
  if (!t->opts_.kind.empty()) {
    auto dir = makeWorkDir(t->opts_.kind);
    if (!dir) return dir.error();
    t->workDir_ = *dir;
    platform::Window* w = t->window_.get();
    auto dispatch = [w](std::function<void()> fn) { w->dispatch(std::move(fn)); };
    linkcrash::WatchdogOptions watch;
    watch.supportDir = t->workDir_;
    watch.dispatch = dispatch;
    watch.limit = 20s;
    watch.extraText = [label = t->opts_.label] { return label; };
    t->watchdog_ = std::make_unique<linkcrash::Watchdog>(std::move(watch));
    t->probe_ = std::make_unique<WindowProbe>(dispatch, 100ms);
    t->finish_.setFigures([self] { return self->figures(); });
  }

  t->finish_.setAfter([self] {
    if (!self->workDir_.empty()) (void)files::removeAll(self->workDir_);
    // The window closes on a task of its own, so a finish on the window's thread returns first.
    self->closer_ = std::jthread([self](std::stop_token stop) {
      // A stop request cuts the wait short and leaves the window alone; the destructor relies on
      // this to avoid sitting out `closeAfter`.
      if (!sleepFor(stop, self->opts_.closeAfter)) return;
      self->window_->dispatch([self] { self->window_->close(); });
    });
  });
  return t;
}

std::unique_ptr<WindowTrial> WindowTrial::openOrSay(TrialOptions opts) {
  auto t = open(std::move(opts));
  if (!t) {
    say("FAIL: {}", t.error().text());
    return nullptr;
  }
  return std::move(t.value());
}

// The closer goes first because it uses `window_`; joining it here means it cannot touch the
// window during the members' destruction.
WindowTrial::~WindowTrial() {
  if (closer_.joinable()) {
    closer_.request_stop();
    closer_.join();
  }
  if (watchdog_) watchdog_->stop();
  if (probe_) probe_->stop();
}

std::vector<std::string> WindowTrial::figures() {
  std::vector<std::string> lines;
  auto f = probe_ ? probe_->figures() : WindowProbe::Figures{};
  lines.push_back(fmt::format("max window wait: {} ms over {} probes", f.longest.count(), f.probes));
  lines.push_back(fmt::format("hang reports: {}", workDir_.empty() ? 0 : nonEmptyFiles(workDir_)));
  return lines;
}

void WindowTrial::onReport(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(reportMu_);
  onReport_ = std::move(fn);
}

std::string WindowTrial::lastReport() {
  std::lock_guard lock(reportMu_);
  return last_;
}

// Tidying comes before the comparison, so reports that differ only in what `tidy` removes count as
// equal. Only a repeat of the latest report is dropped: A, A, B, A is said as A, B, A.
void WindowTrial::report(std::string text) {
  if (opts_.tidy) text = opts_.tidy(text);
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(reportMu_);
    if (text == last_) return;
    last_ = text;
    // Copied under the lock and called outside it, so the callback may itself call `lastReport` or
    // `onReport`.
    fn = onReport_;
  }
  say("{} {}", opts_.reportPrefix, text);
  if (fn) fn(text);
}

int WindowTrial::run() {
  if (!envSet("TAVRIX_TEST_VISIBLE")) {
    // The native window exists once the loop has shown it.
    window_->dispatch([this] { testQuietWindow(window_->nativeHandle()); });
  }
  window_->run();
  // The loop has ended, so tasks handed to the window would no longer be served; the probe stops
  // sending before the last figures are taken.
  if (probe_) probe_->stop();
  if (watchdog_) watchdog_->stop();
  // Closed by hand before any outcome: that is no success.
  finish("WINDOW CLOSED", 1);
  // If an outcome was given earlier, the call above changed nothing and this is that outcome's
  // status.
  return finish_.status();
}

// Ends the process without running destructors or exit handlers, so buffered output has to be
// flushed first.
void endTrialProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tvx::app
