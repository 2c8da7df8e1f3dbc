#pragma once
// The lines of the diagnostic modes: on standard output, each written out at once, so whoever
// watches a mode sees every finding as it happens and nothing is lost when the mode ends.
#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace tvx::app {

template <typename... A>
void say(fmt::format_string<A...> f, A&&... a) {
  std::string line = fmt::format(f, std::forward<A>(a)...);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tvx::app
