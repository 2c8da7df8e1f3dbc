/*
 * Runs an update job on its own thread and keeps its state for callers to poll. Start sets
 * "downloading", the job's progress calls update the counts, and its returned text decides between
 * "failed" and "closing".
 */
#include "linkupdate/status.h"

namespace tvx::linkupdate {

json::Json toJson(const Status& s) {
  return json::Json{{"state", s.State}, {"done", s.Done}, {"total", s.Total}, {"why", s.Why}, {"resumes", s.Resumes}};
}

UpdateStatus::~UpdateStatus() {
  // The job takes lock_ to store its end state, so waiting for it under that lock would deadlock;
  // hence the second mutex.
  std::lock_guard held(taskLock_);
  if (task_.joinable()) task_.join();
}

void UpdateStatus::Start(UpdateJob job) {
  {
    std::lock_guard held(lock_);
    // A new job can start from the initial state or after a failure.
    if (status_.State == "downloading" || status_.State == "installing" || status_.State == "closing") return;
    status_ = Status{"downloading", 0, 0, "", 0};
  }
  std::lock_guard held(taskLock_);
  // An earlier job has already set its end state, so joining it waits for nothing but its return.
  task_ = std::jthread([this, job = std::move(job)] {
    std::string why = job([this](std::int64_t done, std::int64_t total) {
      std::lock_guard p(lock_);
      status_.Done = done;
      status_.Total = total;
    });
    std::lock_guard end(lock_);
    if (!why.empty()) {
      status_.State = "failed";
      status_.Why = std::move(why);
    } else {
      status_.State = "closing";
    }
  });
}

void UpdateStatus::Installing() {
  std::lock_guard held(lock_);
  status_.State = "installing";
}

void UpdateStatus::noteResume(int n) {
  std::lock_guard held(lock_);
  // A note that comes after the state has moved on is dropped.
  if (status_.State == "downloading") status_.Resumes = n;
}

Status UpdateStatus::Current() const {
  std::lock_guard held(lock_);
  return status_;
}

}  // namespace tvx::linkupdate
