#pragma once
// One process-wide logger: "2026/12/16 20:28:10 message" per line.
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tvx::log {

// Writes one line with the local date and time in front.
void line(std::string_view message);

// Sends the output to `f` (not owned: the caller closes it after detaching); nullptr means standard error.
void setOutput(std::FILE* f);
std::FILE* output();

// The stamp of a line, as the log writes it for the given time.
std::string stamp(std::time_t t);

}  // namespace tvx::log

namespace tvx {

template <typename... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  log::line(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tvx
