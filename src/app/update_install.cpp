/*
 * Replaces the installed app bundle with a newer one. An update checks that the bundle can be
 * replaced, clears a work folder, downloads and unpacks the archive there and checks the new
 * bundle's signature. It then starts a detached shell script and exits, since the script waits for
 * this process to end before it moves the bundles. Errors travel back as text, and an empty string
 * stands for no error. The page's route reports through `status_`; the pageless one runs the same
 * steps on the caller's task.
 */
#include "app/update_install.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/version.h"
#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "linknet/http_transport.h"
#include "linkupdate/download.h"
#include "platform/archives.h"
#include "platform/bundle_signature.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tvx::app {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string archiveName() { return "TavrixLink-" + settings()->platform + ".zip"; }

// The swap runs after the app has exited; its paths come as arguments, never as script text.
constexpr const char* swapScript = R"(#!/bin/sh
# Arguments: the app's process id, the installed bundle, the new bundle, "open" to start it.
pid="$1"
app="$2"
new="$3"
while kill -0 "$pid" 2>/dev/null; do sleep 1; done
rm -rf "$app.old"
if mv "$app" "$app.old"; then
  if mv "$new" "$app"; then
    rm -rf "$app.old"
  else
    mv "$app.old" "$app"
  fi
fi
if [ "$4" = "open" ]; then
  "$app/Contents/MacOS/TavrixLink" >/dev/null 2>&1 &
fi
)";

std::string userAgent() { return fmt::format("TavrixLink/{} ({})", kVersion, settings()->userAgentWord); }

}  // namespace

std::string updateWorkDir() {
  // A variable that is set but empty counts as unset.
  if (auto w = process::getenv("TAVRIX_UPDATE_WORK"); w && !w->empty()) return *w;
  return supportDir() + "/update";
}

Result<std::string> appBundleOf(const std::string& executable) {
  if (executable.empty()) return Error("cannot find executable path");
  std::error_code ec;
  // Links are resolved first, then the path climbs three levels:
  // /Applications/TavrixLink.app/Contents/MacOS/TavrixLink gives /Applications/TavrixLink.app.
  fs::path exe = fs::weakly_canonical(fs::absolute(executable, ec), ec);
  if (ec) return Error(ec.message());
  fs::path bundle = exe.parent_path().parent_path().parent_path();
  std::string last = bundle.filename().string();
  // The length check turns away a folder named just ".app", which has the ending but no name
  // before it.
  if (last.size() <= 4 || !last.ends_with(".app")) return Error("this copy of TavrixLink is not an app bundle");
  return bundle.string();
}

Result<std::string> appBundle() { return appBundleOf(executablePath()); }

Status clearWorkDir(const std::string& work) {
  // The names doUpdate uses at the top of the work folder. A new one must be added here too, or
  // its leftover makes the next update refuse the folder.
  const std::set<std::string> ours = {archiveName(), archiveName() + ".part", "TavrixLink.app", "swap.sh"};
  std::error_code ec;
  // symlink_status looks at the path itself, so a link to a folder is refused below instead of
  // followed. A missing folder counts as cleared.
  if (!fs::exists(fs::symlink_status(work, ec))) return {};
  if (!fs::is_directory(fs::symlink_status(work, ec))) return Error(fmt::format("the update folder {} is not a folder", work));
  // The listing is checked to its end before the first removal, so a refused folder is left
  // untouched.
  for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
    if (!ours.contains(it->path().filename().string())) {
      return Error(fmt::format("the update folder {} holds other files; TAVRIX_UPDATE_WORK must name a folder of its own", work));
    }
  }
  if (ec) return Error(fmt::format("{}: {}", work, ec.message()));
  for (const auto& name : ours) fs::remove_all(fs::path(work) / name, ec);
  return {};
}

Status bundleReplaceable(const std::string& bundle) {
  const std::string parent = fs::path(bundle).parent_path().string();
  auto refused = [&] {
    return Error(fmt::format("this copy of TavrixLink is installed in {}, where it cannot be replaced; update it with "
                             "the system's package manager", parent));
  };
  // Renaming the bundle changes entries in its parent, so the parent must be writable as well as
  // the bundle.
  if (::access(parent.c_str(), W_OK) != 0 || ::access(bundle.c_str(), W_OK) != 0) return refused();
  // The swap moves the bundle and then removes the old one, which needs every folder in it.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    // Linked folders are passed over: removing the bundle removes the link, not what it points to.
    if (it->is_directory(ec) && !it->is_symlink(ec) && ::access(it->path().c_str(), W_OK) != 0) return refused();
  }
  return {};
}

linkupdate::Progress progressLog(linkupdate::Progress inner) {
  auto start = std::chrono::steady_clock::now();
  // Shared, so copies of the returned function keep one count. Starting at -1 lets the first tenth
  // be logged even when it is 0%.
  auto last = std::make_shared<std::int64_t>(-1);
  return [inner = std::move(inner), start, last](std::int64_t done, std::int64_t total) {
    if (inner) inner(done, total);
    if (total < 1) return;
    // Integer division: 2,600 of 10,000 bytes gives 2, logged as 20%, and the next line comes at
    // 3,000. The check above keeps a zero total from being divided by.
    std::int64_t tenth = done * 10 / total;
    if (tenth == *last) return;
    *last = tenth;
    // The speed is an average since progressLog was called, not since the last line.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logf("update: {}% ({} of {} bytes, {:.0f} KB/s)", tenth * 10, done, total, secs > 0 ? done / 1024.0 / secs : 0.0);
  };
}

AppUpdate::AppUpdate(linkupdate::UpdateService service)
    : service_(std::move(service)),
      checkClient_(linknet::HTTPTransport(userAgent())),
      downloadClient_(linknet::HTTPTransport(userAgent())) {
  // _Exit runs no destructors and need not flush stdio, so the buffers are flushed by hand first.
  exitApp = [] {
    std::fflush(nullptr);
    // The swap script waits for this process; nothing of ours needs to run after it.
    std::_Exit(0);
  };
}

AppUpdate::~AppUpdate() = default;

std::string AppUpdate::available() {
  return linkupdate::Available(checkClient_, service_.serviceBase, settings()->platform, std::string(kVersion));
}

std::string AppUpdate::updateCheck() {
  return cache_.AvailableCached([this] { return available(); });
}

std::string AppUpdate::startUpdate() {
  auto bundle = appBundle();
  if (!bundle) return bundle.error().text();
  // The bundle path is copied into the job, which therefore needs none of this call's locals. An
  // empty answer here says nothing about how the update itself ends.
  status_.Start([this, b = *bundle](const linkupdate::Progress& progress) { return doUpdate(b, progress); });
  return {};
}

std::string AppUpdate::selfUpdate() {
  auto bundle = appBundle();
  if (!bundle) return bundle.error().text();
  // With no page to tell, the progress function is empty; progressLog accepts that and still logs.
  return doUpdate(*bundle, nullptr);
}

std::string AppUpdate::doUpdate(const std::string& bundle, const linkupdate::Progress& progress) {
  if (auto r = bundleReplaceable(bundle); !r) return r.error().text();
  const std::string w = updateWorkDir();
  if (auto c = clearWorkDir(w); !c) return c.error().text();
  const std::string archive = w + "/" + archiveName();
  logf("update: downloading the new version to {}", archive);

  linkupdate::Download d;
  d.client = &downloadClient_;
  d.service = service_;
  d.noteResume = [this](int n) { status_.noteResume(n); };
  if (auto r = linkupdate::DownloadProgress(d, settings()->platform, archive, progressLog(progress)); !r) {
    logf("update: {}", r.error().text());
    return r.error().text();
  }
  status_.Installing();

  if (auto u = platform::unpackArchive(archive, w); !u) return "unzip: " + u.error().text();
  const std::string app = w + "/TavrixLink.app";
  if (!files::exists(app + "/Contents/MacOS/TavrixLink")) return "the downloaded package has no app inside";
  // This comes before the script is written, so a bundle that fails the check never reaches the
  // swap.
  if (auto s = platform::checkBundleSignature(app, settings()->updatePublicKey); !s) {
    return "the downloaded app failed the signature check: " + s.error().text();
  }

  const std::string script = w + "/swap.sh";
  if (auto s = files::write(script, swapScript, 0700); !s) return s.error().text();
  process::Launch l;
  // The order after the script's path is fixed by the script, which reads these as $1, $2 and $3.
  l.argv = {"/bin/sh", script, std::to_string(::getpid()), bundle, app};
  auto noOpen = process::getenv("TAVRIX_UPDATE_NO_OPEN");
  // Without a fourth argument the script swaps the bundles but does not start the app.
  if (!noOpen || noOpen->empty()) l.argv.push_back("open");
  l.newSession = true;
  l.out = process::Output::Null;
  l.err = process::Output::Null;
  if (auto p = process::startDetached(l); !p) return p.error().text();
  logf("update: the new version replaces this one when the app closes; closing now");

  // The exit waits 1.5 s on its own thread, so this call can return its empty answer first. The
  // thread uses `this`; as the last member, `exitTask_` is destroyed first, which joins it while
  // both hooks still exist.
  exitTask_ = std::jthread([this] {
    std::this_thread::sleep_for(1500ms);
    if (beforeExit) beforeExit();
    if (exitApp) exitApp();
  });
  return {};
}

}  // namespace tvx::app
