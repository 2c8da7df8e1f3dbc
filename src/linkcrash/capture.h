#pragma once
// The capture of this process's fatal errors into the crashes folder.
#include <string>

#include "core/error.h"

namespace tvx::linkcrash {

class Capture {
 public:
  Capture() = default;
  ~Capture() { Release(); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // First turns what an earlier run left in the capture file into a report of kind "go", then
  // makes a fatal error of this process write the error and every thread's stack into that file.
  Status start(const std::string& supportDir);

  // Stops capturing and closes the file; nothing happens when nothing is captured.
  void Release();

  bool capturing() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tvx::linkcrash
