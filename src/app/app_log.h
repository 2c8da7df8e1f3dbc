#pragma once
// The log files of a run: app.log for this run, app.prev.log for the one before.
#include <string>

namespace tvx::app {

// Renames app.log to app.prev.log and sends the logger to a fresh app.log (mode 0600).
// On any failure the logger stays on standard error and nothing is reported.
void openAppLog(const std::string& supportFolder);
void closeAppLog();

}  // namespace tvx::app
