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
  std::unique_lock lock(s_->mu);
  s_->ended.wait(lock, [&] { return !s_->running; });
}

bool Job::Start(std::function<std::string()> fn) {
  std::lock_guard lock(s_->mu);
  if (s_->running) return false;
  s_->running = true;
  s_->last = Result{};
  try {
    std::thread([s = s_, fn = std::move(fn)] {
      std::string text;
      try {
        text = fn();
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
      s->ended.notify_all();
    }).detach();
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
