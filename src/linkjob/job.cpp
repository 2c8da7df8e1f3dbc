#include "linkjob/job.h"

#include <exception>
#include <system_error>
#include <thread>

namespace tvx::linkjob {

json::Json Result::toJson() const {
  json::Json o = json::Json::object();
  o["done"] = done;
  o["result"] = result;
  return o;
}

Job::~Job() {
  if (!task_.joinable()) return;
  task_.request_stop();
  task_.join();
}

bool Job::Start(std::function<std::string()> fn) {
  return Start([fn = std::move(fn)](std::stop_token) { return fn(); });
}

bool Job::Start(std::function<std::string(std::stop_token)> fn) {
  std::lock_guard lock(s_->mu);
  if (s_->running) return false;
  // The last job has ended (running is false), so this join does not wait for long.
  if (task_.joinable()) task_.join();
  s_->running = true;
  s_->last = Result{};
  try {
    task_ = std::jthread([s = s_, fn = std::move(fn)](std::stop_token stop) {
      std::string text;
      try {
        text = fn(stop);
      } catch (const std::exception& e) {
        text = e.what();
      } catch (...) {
        text = "the job failed";
      }
      {
        std::lock_guard done(s->mu);
        s->running = false;
        s->last = Result{true, std::move(text)};
      }
    });
  } catch (const std::system_error& e) {
    // No task, so nobody would ever end this job: record the failure as its outcome.
    s_->running = false;
    s_->last = Result{true, e.what()};
    return false;
  }
  return true;
}

Result Job::Poll() const {
  std::lock_guard lock(s_->mu);
  return s_->last;
}

}  // namespace tvx::linkjob
