#pragma once
// The app's log lines during a test, read back from a file of the test's own.
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"

namespace tvx::testing {

class LogCapture {
 public:
  LogCapture() : f_(std::tmpfile()) { log::setOutput(f_); }
  ~LogCapture() {
    log::setOutput(nullptr);
    std::fclose(f_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f_)) out.append(buf, n);
    return out;
  }

  // The messages, without the date and time in front ("2026/12/16 20:28:10 ").
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    std::string all = text();
    for (std::size_t pos = 0; pos < all.size();) {
      std::size_t nl = all.find('\n', pos);
      if (nl == std::string::npos) nl = all.size();
      std::string line = all.substr(pos, nl - pos);
      out.push_back(line.size() > 20 ? line.substr(20) : line);
      pos = nl + 1;
    }
    return out;
  }

 private:
  std::FILE* f_;
};

}  // namespace tvx::testing
