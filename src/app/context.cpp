#include "app/context.h"

namespace tvx::app {

AppContext::AppContext() {
  clock = realClock();
  sleeper = stoppableSleeper(tasks.token());
}

AppContext::AppContext(Clock c, Sleeper s) : clock(std::move(c)), sleeper(std::move(s)) {}

AppContext::~AppContext() { join(); }

linkauth::Service AppContext::service() const {
  linkauth::Service s;
  s.userAgent = appUserAgent.get();
  s.stop = stopToken();
  return s;
}

bool AppContext::pause(Duration d) {
  if (stopping()) return false;
  sleeper(d);
  return !stopping();
}

void AppContext::stop() {
  tasks.stop();
  signedIn.close();
  chosenPC.close();
  knockAgain.close();
}

void AppContext::join() {
  stop();
  tasks.join();
}

namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<AppContext> ctx;
};

// Never destroyed: a part still asking for the context while the process exits finds one.
Installed& installed() {
  static auto* i = new Installed;
  return *i;
}

}  // namespace

std::shared_ptr<AppContext> app() {
  Installed& i = installed();
  std::lock_guard lock(i.mu);
  if (!i.ctx) i.ctx = std::make_shared<AppContext>();
  return i.ctx;
}

InstalledContext::InstalledContext(std::shared_ptr<AppContext> ctx) {
  Installed& i = installed();
  std::lock_guard lock(i.mu);
  previous_ = std::exchange(i.ctx, std::move(ctx));
}

InstalledContext::~InstalledContext() {
  std::shared_ptr<AppContext> mine;
  {
    Installed& i = installed();
    std::lock_guard lock(i.mu);
    mine = std::exchange(i.ctx, std::move(previous_));
  }
  // The context goes here, outside the lock, unless a part still holds it.
}

}  // namespace tvx::app
