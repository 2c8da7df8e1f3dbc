/*
 * Polls a desktop client's window for as long as the client runs. The watchers are independent
 * loops that share no state here: each pauses, asks the `WindowSystem` about the process, and acts
 * on the answer. A stop request ends a real pause early, so loops check `ended` again before
 * acting on a client that may be gone.
 */
#include "app/window_watchers.h"

#include <cmath>
#include <condition_variable>

#include "core/log.h"
#include "core/text.h"
#include "linkcrash/report_text.h"

namespace tvx::app {

using namespace std::chrono_literals;

Pause realPause() {
  return [](Duration d, std::stop_token ended) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate stays false, so only the timeout or a stop request ends the wait, not a
    // spurious wake-up.
    cv.wait_for(lock, ended, d, [] { return false; });
  };
}

void whenWindowAppears(WindowSystem& ws, const WatchTime& t, pid_t pid, Duration limit, std::stop_token ended,
                       bool testMode, const std::function<void(const std::string&)>& notice) {
  const auto start = t.clock();
  const auto deadline = start + limit;
  while (!ended.stop_requested() && t.clock() < deadline) {
    if (ws.bounds(pid)) {
      notice("");
      if (!testMode) {
        const bool front = ws.activate(pid);
        // Rounded to tenths of a second for the log: 1.26 s becomes 13 tenths, shown from 1300 ms.
        const auto tenths = std::llround(std::chrono::duration<double>(t.clock() - start).count() * 10);
        logf("desktop window appeared after {}: brought to the front {}",
             durationText(std::chrono::milliseconds(tenths * 100)), front);
      }
      return;
    }
    t.pause(200ms, ended);
  }
  // Reached at the limit or on a stop request; after a stop the notice is left as it is.
  if (!ended.stop_requested()) notice("");
}

void place(WindowSystem& ws, const WatchTime& t, pid_t pid, const Placement& wanted, Duration limit,
           std::stop_token ended) {
  const auto deadline = t.clock() + limit;
  // Passing the limit does not give up: the placing loop below still runs and can catch a late
  // window.
  while (!ws.bounds(pid) && t.clock() < deadline) {
    if (ended.stop_requested()) break;
    t.pause(250ms, ended);
  }
  if (ended.stop_requested()) {
    logf("desktop window: the program ended before its window appeared (waited up to {})",
         durationText(std::chrono::duration_cast<std::chrono::seconds>(limit + 500ms)));
    return;
  }
  int inPlace = 0;
  // At most 60 polls of 250 ms, about 15 s. A poll that finds no window uses up an attempt but
  // leaves `inPlace` as it was.
  for (int attempt = 0; attempt < 60 && inPlace < 2 && !ended.stop_requested(); ++attempt) {
    t.pause(250ms, ended);
    auto b = ws.bounds(pid);
    if (!b) continue;
    bool changed = false;
    if (b->W != wanted.W || b->H != wanted.H) {
      ws.resize(pid, wanted.W, wanted.H);
      // Set even if the call was refused, so a refused change is tried again on the next poll.
      changed = true;
    }
    if (b->X != wanted.X || b->Y != wanted.Y) {
      ws.move(pid, wanted.X, wanted.Y);
      changed = true;
    }
    // Two polls in a row without a correction are needed, because the client may still move its
    // window after the first. A correction on poll 1 ends the loop at poll 3 at the earliest.
    inPlace = changed ? 0 : inPlace + 1;
  }
  auto b = ws.bounds(pid).value_or(Placement{});
  logf("desktop window placed: {}x{} at {},{} (wanted {}x{} at {},{})", b.W, b.H, b.X, b.Y, wanted.W, wanted.H,
       wanted.X, wanted.Y);
}

Followed follow(WindowSystem& ws, const WatchTime& t, pid_t pid, std::stop_token ended) {
  Followed out;
  std::optional<Placement> previous;
  while (!ended.stop_requested()) {
    t.pause(1s, ended);
    if (ended.stop_requested()) break;
    auto b = ws.bounds(pid);
    if (!b) continue;
    // Counts a placement only when it equals the previous successful reading, which leaves out
    // windows being dragged. Readings A, A, B, B, B on a display give A one poll and B two.
    if (previous && *previous == *b && fitsOnDisplays(*b, ws.displays())) {
      ++out.polls[{b->W, b->H}];
      out.last = *b;
    }
    previous = b;
  }
  return out;
}

void watchDialogs(WindowSystem& ws, const WatchTime& t, pid_t pid, std::stop_token ended) {
  while (!ended.stop_requested()) {
    t.pause(500ms, ended);
    if (ended.stop_requested()) break;
    if (ws.acceptInfo(pid)) log::line("desktop: an information dialog was accepted for the user");
  }
}

void watchDesktopHung(WindowSystem& ws, const WatchTime& t, pid_t pid, const HangWatch& h, std::stop_token ended,
                      Queue<bool>& hung) {
  const auto start = t.clock();
  bool seen = false, reported = false;
  int silent = 0;
  while (!ended.stop_requested()) {
    t.pause(h.interval, ended);
    if (ended.stop_requested()) break;
    const int r = ws.responds(pid);
    // Silence before the first answer is not a hang, as the client may still be starting.
    if (r == 1) seen = true;
    if (r == 0 && seen) {
      ++silent;
    } else {
      // Any answer but 0 ends the silence and allows a new report for the next one.
      silent = 0;
      reported = false;
    }
    // Four silent polls at the default 5 s make 20 s. `reported` keeps one silence from being
    // reported again on each later poll.
    if (silent >= 4 && !reported) {
      reported = true;
      const auto seconds = silent * std::chrono::duration_cast<std::chrono::seconds>(h.interval).count();
      logf("desktop: the window of {} has not responded for {} s: hang report written", toUpper(h.pc), seconds);
      if (!h.testMode && h.report) {
        h.report(fmt::format("sdl-freerdp on {} not responding for {} s (accessibility)\n\n{}", toUpper(h.pc), seconds,
                             linkcrash::Tail(h.logPath, 120)));
      }
      // Tested only at the moment of the report: a hang reported 25 s after the start asks for no
      // relaunch, even if it lasts beyond the minute.
      if (t.clock() - start >= 60s) hung.tryPut(true);
    }
  }
}

// Asks silently first, and prompts only if permission is missing and `latch` is unused.
// Simultaneous callers wait in `call_once` for the first to finish. The final query returns the
// state at that moment, so a permission granted later is seen by the next call.
bool requestAccessibility(WindowSystem& ws, AccessibilityLatch& latch, const std::function<void()>& explain) {
  if (ws.trusted(false)) return true;
  std::call_once(latch.asked, [&] {
    ws.trusted(true);
    if (explain) explain();
    log::line("accessibility: requested once (macOS prompt drives Settings)");
  });
  return ws.trusted(false);
}

}  // namespace tvx::app
