#include "core/log.h"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "core/repeat_limiter.h"
#include "core/text.h"

namespace tvx::log {
namespace {

// The same line at most five times a minute.
constexpr std::size_t kBurst = 5;
constexpr auto kWindow = std::chrono::minutes(1);

// The one process-wide logger: where lines go, and how often the same one went.
struct Logger {
  std::mutex mu;
  std::FILE* out = nullptr;
  RepeatLimiter repeats{kBurst, kWindow, [] { return std::chrono::steady_clock::now(); }};
};
Logger logger;

}  // namespace

std::string stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

void line(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // Outside text inside a message (a PC name, a service's error) can never start a line of its own.
  const std::string body = oneLine(message);
  const std::string when = stamp(std::time(nullptr));
  std::lock_guard lock(logger.mu);
  auto verdict = logger.repeats.check(body);
  if (!verdict.pass) return;
  std::string text;
  if (verdict.leftOut > 0) text = fmt::format("{} log: {} more of the next line were left out\n", when, verdict.leftOut);
  text += when + " " + body + "\n";
  std::FILE* f = logger.out ? logger.out : stderr;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

void setOutput(std::FILE* f) {
  std::lock_guard lock(logger.mu);
  logger.out = f;
}

std::FILE* output() {
  std::lock_guard lock(logger.mu);
  return logger.out ? logger.out : stderr;
}

}  // namespace tvx::log
