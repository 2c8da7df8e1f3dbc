#include "linkupdate/content_range.h"

#include <charconv>

namespace tvx::linkupdate {

namespace {

bool number(std::string_view& s, std::int64_t& out) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  s.remove_prefix(i);
  // from_chars would accept a minus sign, so the first character has to be a digit.
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

bool literal(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit)) return std::nullopt;
  value.remove_prefix(unit.size());
  ContentRange r;
  if (!number(value, r.first) || !literal(value, '-') || !number(value, r.last) || !literal(value, '/') ||
      !number(value, r.size)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace tvx::linkupdate
