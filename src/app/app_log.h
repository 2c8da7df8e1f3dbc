#pragma once
// The log files of a run: app.log for this run, app.prev.log for the one before.
#include <cstdio>
#include <string>

namespace tvx::app {

class AppLog {
 public:
  // Renames app.log to app.prev.log and sends the logger to a fresh app.log (mode 0600).
  // On any failure the logger stays on standard error and nothing is reported.
  explicit AppLog(const std::string& supportFolder);
  // Hands the logger back to standard error and closes the file.
  ~AppLog();
  AppLog(const AppLog&) = delete;
  AppLog& operator=(const AppLog&) = delete;

  // The same as the end, earlier; safe to call twice.
  void close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace tvx::app
