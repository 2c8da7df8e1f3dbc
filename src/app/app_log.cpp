#include "app/app_log.h"

#include <unistd.h>

#include <cstdio>

#include "core/files.h"
#include "core/log.h"

namespace tvx::app {
namespace {
std::FILE* logFile = nullptr;
}

void openAppLog(const std::string& supportFolder) {
  std::string current = supportFolder + "/app.log";
  std::rename(current.c_str(), (supportFolder + "/app.prev.log").c_str());
  auto opened = files::openFresh(current, 0600);
  if (!opened) return;
  int fd = *opened;
  logFile = ::fdopen(fd, "w");
  if (!logFile) {
    ::close(fd);
    return;
  }
  log::setOutput(logFile);
}

void closeAppLog() {
  if (!logFile) return;
  log::setOutput(nullptr);
  std::fclose(logFile);
  logFile = nullptr;
}

}  // namespace tvx::app
