#pragma once
// Work that a page starts and then polls for: one job at a time, its outcome kept until the next start.
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/json.h"

namespace tvx::linkjob {

struct Result {
  bool done = false;
  std::string result;  // the job's answer text

  bool operator==(const Result&) const = default;
  // {"done": ..., "result": ...}, as the page reads it.
  json::Json toJson() const;
};

class Job {
 public:
  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Asks a job still running to stop and waits for it.
  ~Job();

  // Runs `fn` on a task of its own with a token that the Job's end stops; false, starting
  // nothing, while another job runs.
  bool Start(std::function<std::string(std::stop_token)> fn);
  bool Start(std::function<std::string()> fn);
  // The outcome of the last job, or not done while one runs.
  Result Poll() const;

 private:
  // Shared with the task, so the task never touches a Job that is gone.
  struct State {
    std::mutex mu;
    bool running = false;
    Result last;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
  std::jthread task_;
};

}  // namespace tvx::linkjob
