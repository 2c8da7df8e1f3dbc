/*
 * Keeps the log of one earlier run by renaming it before the new one is truncated, and lends the
 * open stream to the logger until closeAppLog.
 */
#include "app/app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/log.h"

namespace tvx::app {
namespace {
std::FILE* logFile = nullptr;
}

void openAppLog(const std::string& supportFolder) {
  std::string current = supportFolder + "/app.log";
  std::rename(current.c_str(), (supportFolder + "/app.prev.log").c_str());
  int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  logFile = ::fdopen(fd, "w");
  if (!logFile) {
    ::close(fd);
    return;
  }
  log::setOutput(logFile);
}

void closeAppLog() {
  if (!logFile) return;
  // The logger lets go first, or it could write to a closed stream.
  log::setOutput(nullptr);
  std::fclose(logFile);
  logFile = nullptr;
}

}  // namespace tvx::app
