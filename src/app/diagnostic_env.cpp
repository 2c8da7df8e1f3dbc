#include "app/diagnostic_env.h"

#include <charconv>

#include "core/text.h"
#include "platform/process.h"

namespace tvx::app {

int positiveNumberOr(std::string_view text, int fallback) {
  const std::string t = trimSpace(text);
  int n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || n <= 0) return fallback;
  return n;
}

int envNumber(const std::string& name, int fallback) {
  auto v = process::getenv(name);
  return v ? positiveNumberOr(*v, fallback) : fallback;
}

std::string envText(const std::string& name, const std::string& fallback) {
  auto v = process::getenv(name);
  return v && !v->empty() ? *v : fallback;
}

bool envSet(const std::string& name) { return process::getenv(name).has_value(); }

}  // namespace tvx::app
