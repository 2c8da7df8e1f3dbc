#include "core/at_most.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace tvx {

void forEachAtMost(std::size_t n, std::size_t width, const std::function<void(std::size_t)>& work,
                   const TaskStarter& start) {
  std::atomic<std::size_t> next{0};
  std::function<void()> drain = [&] {
    for (std::size_t i = next++; i < n; i = next++) work(i);
  };
  std::vector<std::jthread> helpers;
  const std::size_t wanted = n == 0 ? 0 : std::min(n, std::max<std::size_t>(width, 1)) - 1;
  helpers.reserve(wanted);
  for (std::size_t k = 0; k < wanted; ++k) {
    try {
      helpers.push_back(start ? start(drain) : std::jthread(drain));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer tasks do the same work
    }
  }
  drain();
  // The helpers are joined as they go.
}

}  // namespace tvx
