#include "core/close_within.h"

#include <exception>
#include <memory>
#include <thread>

#include "core/sync.h"
#include "core/task.h"

namespace tvx {

bool CloseWithin(std::function<void()> close, std::chrono::nanoseconds limit) {
  auto ended = std::make_shared<Event>();
  // A late close is left to finish on its own: that is the point of the limit.
  bool started = runDetached([ended, close = std::move(close)] {
    if (close) close();
    ended->set();
  });
  return started && ended->wait(limit);
}

}  // namespace tvx
