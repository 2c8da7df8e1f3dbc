/*
 * Builds the per-PC names and reads a PC back out of a bundle path: the folder carries the name in
 * upper case, and the way back returns lower case.
 */
#include "core/per_pc_names.h"

#include <filesystem>

#include "core/text.h"
#include "platform/paths.h"

namespace tvx {

bool isPCName(std::string_view name) {
  // Bytes from 0x80 up match none of the ranges below, so an accented letter is refused.
  if (name.empty() || name.size() > 63) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string desktopBundleName(std::string_view pc) { return "TavrixLink " + toUpper(pc) + ".app"; }

std::string pcFromBundle(std::string_view executable) {
  std::filesystem::path bundle = std::filesystem::path(executable).parent_path().parent_path().parent_path();
  const std::string name = bundle.filename().string();
  constexpr std::string_view prefix = "TavrixLink ", suffix = ".app";
  // "TavrixLink PC1.app" has 18 characters; less 11 and 4, "PC1" is left and comes back as pc1.
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return "";
  return toLower(trimSpace(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size())));
}

std::string desktopWindowClass(std::string_view pc) { return "tavrixlink-" + toLower(pc); }

std::string desktopsDir() { return supportDir() + "/Desktops"; }

std::string dockSocketPath() { return supportDir() + "/app.sock"; }

}  // namespace tvx
