/*
 * Compares versions by number rather than as text: Clean cuts the suffix, parts splits the rest
 * into numbers, and Newer compares those from the left.
 */
#include "linkupdate/version.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"

namespace tvx::linkupdate {

std::string Clean(std::string_view version) {
  std::string v = trimSpace(version);
  // " 26.017-beta " becomes "26.017", so a beta and its release compare as equal.
  auto cut = v.find_first_of("-+ \t\r\n\v\f");
  if (cut != std::string::npos) v.resize(cut);
  return v;
}

std::optional<std::vector<std::uint64_t>> parts(std::string_view version) {
  if (version.empty()) return std::nullopt;
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = version.find('.', start);
    std::string_view p = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The check for empty parts turns away "26." and "26..1".
    if (p.empty() || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t n = 0;
    // Leading zeros are fine ("016" is 16); a number too large for 64 bits is no version.
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool Newer(std::string_view current, std::string_view candidate) {
  auto a = parts(Clean(current));
  auto b = parts(Clean(candidate));
  if (!a || !b) return false;
  // Missing parts count as 0, so "26.16" equals "26.16.0". For "26.016" against "26.17" the second
  // parts decide: 16 is below 17, so the candidate is newer.
  std::size_t n = std::max(a->size(), b->size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < a->size() ? (*a)[i] : 0;
    std::uint64_t y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace tvx::linkupdate
