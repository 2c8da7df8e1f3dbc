#pragma once
// The resumable download of the new app's archive.
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "linknet/http_client.h"
#include "linkupdate/status.h"
#include "linkupdate/update_service.h"

namespace tvx::linkupdate {

// No data arrived for the service's stall period.
extern const ErrorId ErrStalled;
// The service's host name could not be resolved before any byte arrived.
extern const ErrorId ErrNoName;
// The line broke during the download; the download may be resumed.
extern const ErrorId ErrDropped;

struct Download {
  const linknet::HTTPClient* client = nullptr;  // with no overall limit of its own
  UpdateService service;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
  std::function<void(int)> noteResume;                    // may be empty
};

// Downloads the platform's archive to `destination` through `destination`.part, resuming a
// dropped line up to the service's number of times.
tvx::Status DownloadProgress(const Download& d, const std::string& platform, const std::string& destination,
                             const Progress& progress);
// One request of the download: appends to `fd` from byte `done` on.
tvx::Status fetch(const Download& d, const std::string& platform, int fd, std::int64_t& done, std::int64_t& total,
                  const Progress& progress);

}  // namespace tvx::linkupdate
