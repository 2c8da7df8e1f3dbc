#pragma once

#include <cerrno>
#include <utility>

namespace tvx::platform {

// A system call cut short by a signal has done nothing yet and is simply made again.
template <class Call>
auto retryInterrupted(Call&& call) {
  for (;;) {
    auto r = std::forward<Call>(call)();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

}  // namespace tvx::platform
