/*
 * Collects what the crash sender needs, runs it as a task of the caller's group, and formats the
 * lines a hang report carries.
 */
#include "app/crash_reports.h"

#include <fmt/format.h>

#include "app/version.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tvx::app {

linkcrash::ReportSite crashSite() { return {supportDir(), supportPath("account"), std::string(kVersion), {}}; }

void sendCrashReports(Tasks& tasks) {
  bool started = tasks.start([site = crashSite()](std::stop_token stop) mutable {
    // The site is built without a stop token; the task's own goes in before the sending starts.
    site.service.stop = stop;
    linkcrash::reportCrashes(site);
  });
  if (!started) logf("crash capture: the reports cannot be sent now: they wait for the next start");
}

std::string hangContext(std::string_view pc, int desktopPid, std::string_view version) {
  return fmt::format("computer: {}\ndesktop pid: {}\nversion: {}", toUpper(pc), desktopPid, version);
}

}  // namespace tvx::app
