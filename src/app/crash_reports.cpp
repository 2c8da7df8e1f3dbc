#include "app/crash_reports.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/version.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tvx::app {

linkcrash::ReportSite crashSite() { return {supportDir(), supportPath("account"), std::string(kVersion), {}}; }

void sendCrashReports() {
  // It may outlive whoever started it: it ends when the reports are sent or the limit passes.
  try {
    std::jthread([site = crashSite()] { linkcrash::reportCrashes(site); }).detach();
  } catch (const std::system_error& e) {
    logf("crash capture: cannot send reports: {}", e.what());  // they wait for the next start
  }
}

std::string hangContext(std::string_view pc, int desktopPid, std::string_view version) {
  return fmt::format("computer: {}\ndesktop pid: {}\nversion: {}", toUpper(pc), desktopPid, version);
}

}  // namespace tvx::app
