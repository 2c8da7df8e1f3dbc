/*
 * Turns the configured home folders into /drive arguments, checking each entry first as text and
 * then by its resolved path; unfit entries are skipped without an error.
 */
#include "app/desktop_drives.h"

#include <filesystem>

namespace tvx::app {
namespace {

namespace fs = std::filesystem;

bool plainEntry(const std::string& e) {
  if (e.empty() || e.front() == '/') return false;
  for (unsigned char c : e) {
    if (c < 0x20 || c == 0x7f || c == ',') return false;
  }
  for (const auto& part : fs::path(e)) {
    if (part == "..") return false;
  }
  return true;
}

// Compares whole path components, so /home/ann2 is not inside /home/ann although the text begins
// alike. The root itself counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> driveArgs(const std::optional<std::vector<std::string>>& folders, const std::string& home) {
  std::vector<std::string> out;
  if (!folders || home.empty()) return out;
  std::error_code ec;
  fs::path root = fs::canonical(home, ec);
  if (ec) return out;
  for (const auto& entry : *folders) {
    if (!plainEntry(entry)) continue;
    std::string full = home + "/" + entry;
    fs::path real = fs::canonical(full, ec);
    if (ec || !fs::is_directory(real, ec) || !inside(real, root)) continue;
    out.push_back("/drive:" + entry + "," + full);
  }
  return out;
}

}  // namespace tvx::app
