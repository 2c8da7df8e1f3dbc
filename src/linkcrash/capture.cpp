#include "linkcrash/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "linkcrash/report_text.h"
#include "linkcrash/reports.h"
#include "platform/fatal_errors.h"
#include "platform/frame_names.h"

namespace tvx::linkcrash {

Status Capture::start(const std::string& supportDir) {
  const std::string dir = crashesDir(supportDir);
  if (auto st = files::makeDirs(dir, 0700); !st) return st;
  const std::string path = dir + "/" + kCaptureFile;
  if (auto left = readTrimmed(path); left && !trimSpace(*left).empty()) {
    // Named now, while the binaries that crashed are most likely still the ones on disk.
    (void)Save(supportDir, "go", platform::resolveFrames(*left));
  }
  auto opened = files::openFresh(path, 0600);
  if (!opened) return opened.error();
  int fd = *opened;
  if (auto st = platform::captureFatalErrors(fd); !st) {
    ::close(fd);
    return st;
  }
  int earlier = fd_;
  fd_ = fd;
  if (earlier >= 0) ::close(earlier);
  return {};
}

void Capture::Release() {
  if (fd_ < 0) return;
  platform::releaseFatalErrors(fd_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tvx::linkcrash
