#include "core/log.h"

#include <ctime>
#include <mutex>

namespace tvx::log {
namespace {
std::mutex mu;
std::FILE* out = nullptr;
}  // namespace

std::string stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

void line(std::string_view message) {
  std::string text = stamp(std::time(nullptr));
  text += ' ';
  text += message;
  if (text.empty() || text.back() != '\n') text += '\n';
  std::lock_guard lock(mu);
  std::FILE* f = out ? out : stderr;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

void setOutput(std::FILE* f) {
  std::lock_guard lock(mu);
  out = f;
}

std::FILE* output() {
  std::lock_guard lock(mu);
  return out ? out : stderr;
}

}  // namespace tvx::log
