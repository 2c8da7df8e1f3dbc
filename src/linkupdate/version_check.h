#pragma once
// The question whether the service has a newer app, and its answer kept for ten minutes.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "linknet/http_client.h"

namespace tvx::linkupdate {

// The version the service offers for `platform`, trimmed; empty when it names none.
Result<std::string> Latest(const linknet::HTTPClient& client, const std::string& serviceBase, const std::string& platform);
// The offered version's text when it is newer than `current`; empty otherwise, also on any failure.
std::string Available(const linknet::HTTPClient& client, const std::string& serviceBase, const std::string& platform,
                      const std::string& current);

class VersionCheck {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit VersionCheck(Clock now = [] { return std::chrono::steady_clock::now(); }) : now_(std::move(now)) {}
  ~VersionCheck();
  VersionCheck(const VersionCheck&) = delete;
  VersionCheck& operator=(const VersionCheck&) = delete;

  // The last known answer of `check`, at once; runs `check` on a task of its own when that answer
  // is older than ten minutes (or there is none) and no check runs.
  std::string AvailableCached(std::function<std::string()> check);

 private:
  Clock now_;
  std::mutex lock_;  // latestCache
  std::string answer_;
  std::optional<std::chrono::steady_clock::time_point> at_;
  bool running_ = false;
  std::mutex taskLock_;  // the task below; never held with lock_
  std::jthread task_;
};

}  // namespace tvx::linkupdate
