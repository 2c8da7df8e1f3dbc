/*
 * Keeps one log file per run: the constructor sets the last log aside and points the logger at a
 * new one, and close undoes that.
 */
#include "app/app_log.h"

#include <unistd.h>

#include "core/files.h"
#include "core/log.h"

namespace tvx::app {

AppLog::AppLog(const std::string& supportFolder) {
  std::string current = supportFolder + "/app.log";
  std::rename(current.c_str(), (supportFolder + "/app.prev.log").c_str());
  auto opened = files::openFresh(current, 0600);
  if (!opened) return;
  int fd = *opened;
  file_ = ::fdopen(fd, "w");
  // fdopen takes ownership only on success, so the descriptor is closed here.
  if (!file_) {
    ::close(fd);
    return;
  }
  log::setOutput(file_);
}

AppLog::~AppLog() { close(); }

void AppLog::close() {
  if (!file_) return;
  log::setOutput(nullptr);
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace tvx::app
