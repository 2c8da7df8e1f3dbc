#pragma once
// Where the updates come from and how patient the download is.
#include <chrono>
#include <string>

namespace tvx::linkupdate {

struct UpdateService {
  std::string serviceBase;  // without a trailing "/"
  std::chrono::milliseconds stallAfter = std::chrono::seconds(45);
  int maxResumes = 5;
  std::chrono::milliseconds resumePause = std::chrono::seconds(2);
};

// The build's service, with TAVRIX_UPDATE_SERVICE and TAVRIX_UPDATE_STALL applied.
UpdateService updateServiceFromEnv();

}  // namespace tvx::linkupdate
