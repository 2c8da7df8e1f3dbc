#pragma once
// The running app's state, made at start-up and handed to the flows: the node's handles, the
// window, the current PC, the queues of start-up, the PC choice, the page's test settings, the
// sign-in job, the languages, the clock and the sleeper, and the tasks, which stop and end
// before the rest goes.
#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "app/net_handles.h"
#include "app/outside.h"
#include "app/pc_choice_state.h"
#include "app/redraw.h"
#include "app/window_handle.h"
#include "core/duration.h"
#include "core/sync.h"
#include "core/task.h"
#include "linkauth/service.h"
#include "linkjob/job.h"
#include "texts/language_state.h"

namespace tvx::app {

// A text that one task writes and others read.
class SharedText {
 public:
  std::string get() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void set(std::string t) {
    std::lock_guard lock(mu_);
    text_ = std::move(t);
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The diagnostics' test settings of the PC page: a page port replacing 8765 and a fixed page
// wait (0: off).
struct PageTestSettings {
  std::atomic<int> port{0};
  std::atomic<long long> waitNs{0};
};

class AppContext {
 public:
  // The service's account requests as the app makes them: its User-Agent, ended by a quit.
  linkauth::Service service() const;

  // The real clock, and a sleeper that the context's stop cuts short.
  AppContext();
  // Tests give their own clock and sleeper.
  AppContext(Clock clock, Sleeper sleeper);
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ~AppContext();

  NetHandles net;
  WindowHandle window;
  // The PC whose page and desktop the app is on; empty while none is chosen.
  SharedText currentPC;
  // The PC named by --desktop.
  SharedText requestedDesktop;
  // One event when a sign-in succeeded; the connection flow waits on it.
  Queue<bool> signedIn{1};
  // The PC that the user or a desktop request chose; the PC choice waits on it.
  Queue<std::string> chosenPC{1};
  // The page's "knock again" button.
  Queue<bool> knockAgain{1};
  Redraw redraw;
  ChoiceState choice;
  PageTestSettings pageTest;
  linkjob::Job signIn;
  // The User-Agent of the service requests, set during start-up before any can be made.
  SharedText appUserAgent;
  // The chosen and the page language, and the window's installer of the texts script.
  texts::LanguageState languages;

  Clock clock;
  Sleeper sleeper;
  Outside outside = realOutside();

  // True once the app is quitting: every flow ends at its next wait.
  bool stopping() const { return tasks.token().stop_requested(); }
  std::stop_token stopToken() const { return tasks.token(); }
  // Sleeps through the context's sleeper; false when the app is quitting.
  bool pause(Duration d);

  // Asks every task to stop and wakes every taker of the queues.
  void stop();
  // Stops, then waits for every task to end.
  void join();

  // Declared last, so its tasks are stopped and joined before anything they use goes.
  Tasks tasks;
};

// The context of the running app, for the parts that are not handed one: runApp installs its
// own for its life; without one, a context of their own for tests and the one-shot modes.
std::shared_ptr<AppContext> app();

// Installs `ctx` as the running app's context until the end of the scope.
class InstalledContext {
 public:
  explicit InstalledContext(std::shared_ptr<AppContext> ctx);
  ~InstalledContext();
  InstalledContext(const InstalledContext&) = delete;
  InstalledContext& operator=(const InstalledContext&) = delete;

 private:
  std::shared_ptr<AppContext> previous_;
};

}  // namespace tvx::app
