/*
 * Writes and reads the icon container, a file header followed by elements laid end to end. Lengths
 * are big-endian and count their own 8-byte header, so one element with 100 bytes of data has
 * length 108 in a file of length 116.
 */
#include "core/icns.h"

#include <algorithm>
#include <cstdint>

namespace tvx::icns {
namespace {

void putBig32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t big32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  // Without the unsigned cast a byte above 0x7f would be sign-extended and spoil the higher bytes.
  // The caller makes sure that four bytes are there.
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

std::string typeFor(int base, bool twice) {
  struct Row {
    int base;
    const char* once;
    const char* twice;
  };
  static constexpr Row rows[] = {
      {16, "icp4", "ic11"}, {32, "icp5", "ic12"}, {128, "ic07", "ic13"}, {256, "ic08", "ic14"}, {512, "ic09", "ic10"}};
  for (const auto& r : rows)
    if (r.base == base) return twice ? r.twice : r.once;
  return "";
}

std::vector<std::pair<std::string, int>> iconSet() {
  std::vector<std::pair<std::string, int>> set;
  for (int base : {16, 32, 128, 256, 512}) {
    const std::string b = std::to_string(base);
    set.emplace_back("icon_" + b + "x" + b + ".png", base);
    set.emplace_back("icon_" + b + "x" + b + "@2x.png", base * 2);
  }
  return set;
}

std::string write(const std::vector<Element>& elements) {
  std::string body;
  for (const auto& e : elements) {
    body += e.type.substr(0, 4);
    // Together with the cut above, this makes the type exactly four bytes, padded with spaces, as
    // read expects.
    body.append(4 - std::min<std::size_t>(4, e.type.size()), ' ');
    putBig32(body, static_cast<std::uint32_t>(e.data.size() + 8));
    body += e.data;
  }
  std::string out = "icns";
  putBig32(out, static_cast<std::uint32_t>(body.size() + 8));
  return out + body;
}

Result<std::vector<Element>> read(std::string_view file) {
  if (file.size() < 8 || file.substr(0, 4) != "icns") return Error("not an icon file");
  const std::uint32_t total = big32(file, 4);
  // Bytes after the stated length are ignored; a length beyond the real size is refused.
  if (total < 8 || total > file.size()) return Error("the icon file is cut short");
  std::vector<Element> out;
  std::size_t at = 8;
  while (at < total) {
    if (total - at < 8) return Error("the icon file is cut short");
    const std::uint32_t len = big32(file, at + 4);
    // A length of at least 8 keeps the loop moving forward, and the upper bound keeps substr
    // inside the file.
    if (len < 8 || len > total - at) return Error("the icon file is cut short");
    out.push_back({std::string(file.substr(at, 4)), std::string(file.substr(at + 8, len - 8))});
    at += len;
  }
  return out;
}

}  // namespace tvx::icns
