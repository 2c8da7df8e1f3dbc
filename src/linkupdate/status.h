#pragma once
// The state of the one update a process runs, as the page polls it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.h"

namespace tvx::linkupdate {

struct Status {
  std::string State;  // "", "downloading", "installing", "failed" or "closing"
  std::int64_t Done = 0;
  std::int64_t Total = 0;  // 0 before the first data, -1 when the service gave no size
  std::string Why;
  int Resumes = 0;
};

json::Json toJson(const Status& s);

using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
// The update's work; answers the reason of its failure, empty on success.
using UpdateJob = std::function<std::string(const Progress& progress)>;

class UpdateStatus {
 public:
  UpdateStatus() = default;
  ~UpdateStatus();
  UpdateStatus(const UpdateStatus&) = delete;
  UpdateStatus& operator=(const UpdateStatus&) = delete;

  // Runs `job` on a task of its own unless an update is already under way.
  void Start(UpdateJob job);
  void Installing();
  void noteResume(int n);
  Status Current() const;

 private:
  mutable std::mutex lock_;  // updateStatus
  Status status_;
  std::mutex taskLock_;  // the task below; never held with lock_
  std::jthread task_;
};

}  // namespace tvx::linkupdate
