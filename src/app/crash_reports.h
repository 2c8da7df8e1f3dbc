#pragma once
// The app's side of the crash and hang reports: where they are, how they are sent, and what a
// hang report says about the app.
#include <string>
#include <string_view>

#include "core/task.h"
#include "linkcrash/report_crashes.h"

namespace tvx::app {

// The support folder, the account and the app's version, for the reports.
linkcrash::ReportSite crashSite();

// Sends the waiting reports on a task of `tasks`; callers do not wait for it, and stopping the
// group ends the sending at once, keeping what is unsent for the next start.
void sendCrashReports(Tasks& tasks);

// "computer: PC\ndesktop pid: N\nversion: V", the PC in capitals (empty when none).
std::string hangContext(std::string_view pc, int desktopPid, std::string_view version);

}  // namespace tvx::app
