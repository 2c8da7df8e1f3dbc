/*
 * Runs a closing function on a detached thread and waits for it up to the limit, so a slow close
 * cannot hold the caller longer.
 */
#include "linknet/close_within.h"

#include <exception>
#include <memory>
#include <thread>

#include "core/sync.h"

namespace tvx::linknet {

bool CloseWithin(std::function<void()> close, std::chrono::nanoseconds limit) {
  // Shared with the thread, which may set it after the caller has given up and returned.
  auto ended = std::make_shared<Event>();
  try {
    std::thread([ended, close = std::move(close)] {
      if (close) close();
      ended->set();
    }).detach();
  } catch (const std::exception&) {
    return false;
  }
  return ended->wait(limit);
}

}  // namespace tvx::linknet
