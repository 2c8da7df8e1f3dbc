#include "linkcrash/watchdog.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/duration.h"
#include "core/log.h"
#include "linkcrash/reports.h"
#include "platform/frame_names.h"
#include "platform/thread_stacks.h"

namespace tvx::linkcrash {

// Shared with the functions handed to the window, which may run after the watchdog has gone.
struct Watchdog::Answer {
  std::mutex mu;
  std::chrono::steady_clock::time_point last;
  // False while `last` is a reset after a long suspension rather than an answer of the window.
  bool answered = true;
};

WatchdogTime WatchdogTime::real() {
  WatchdogTime t;
  t.monotonic = [] { return std::chrono::steady_clock::now(); };
  t.wall = [] { return std::chrono::system_clock::now(); };
  t.wait = [](std::stop_token stop, std::chrono::nanoseconds d) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  };
  return t;
}

std::chrono::nanoseconds Watchdog::tickFor(std::chrono::nanoseconds limit) {
  return std::max<std::chrono::nanoseconds>(limit / 4, std::chrono::milliseconds(50));
}

Watchdog::Watchdog(WatchdogOptions opts) : answer_(std::make_shared<Answer>()) {
  answer_->last = opts.time.monotonic();
  task_ = std::jthread([this, o = std::move(opts)](std::stop_token stop) mutable { run(stop, std::move(o)); });
}

void Watchdog::stop() {
  if (!task_.joinable()) return;
  task_.request_stop();
  task_.join();
}

void Watchdog::run(std::stop_token stop, WatchdogOptions o) {
  const auto tick = tickFor(o.limit);
  auto prevMono = o.time.monotonic();
  auto prevWall = o.time.wall();
  std::shared_ptr<Answer> answer = answer_;
  auto clock = o.time.monotonic;
  bool reported = false;
  while (o.time.wait(stop, tick)) {
    auto nowMono = o.time.monotonic();
    auto nowWall = o.time.wall();
    auto gap = std::max<std::chrono::nanoseconds>(nowMono - prevMono, nowWall - prevWall);
    prevMono = nowMono;
    prevWall = nowWall;
    if (gap > o.limit) {
      // The machine slept or the process was stopped: not the window's fault.
      std::lock_guard lock(answer->mu);
      answer->last = nowMono;
      answer->answered = false;
      continue;
    }
    o.dispatch([answer, clock] {
      auto now = clock();
      std::lock_guard lock(answer->mu);
      answer->last = now;
      answer->answered = true;
    });
    std::chrono::nanoseconds silence;
    bool answered = false;
    {
      std::lock_guard lock(answer->mu);
      silence = nowMono - answer->last;
      answered = answer->answered;
    }
    if (silence > o.limit) {
      if (reported) continue;
      std::string dump = o.stacks ? o.stacks() : platform::resolveFrames(platform::threadStacks());
      std::string said = durationText(std::chrono::round<std::chrono::seconds>(silence));
      std::string text = "the window has not answered for " + said + "\n\n";
      if (o.extraText) text += o.extraText() + "\n\n";
      logf("watchdog: the window has not answered for {}: hang report written", said);
      (void)Save(o.supportDir, "hang", text + dump);
      reported = true;
      continue;
    }
    // A hang that a suspension interrupted is over only once the window has really answered.
    if (reported && answered) {
      logf("watchdog: the window answers again");
      reported = false;
    }
  }
}

}  // namespace tvx::linkcrash
