/*
 * Gives a test a scratch folder on disk that lives as long as its TempDir object, plus helpers
 * that turn a failed stat or read into a plain value a test can compare.
 */
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/files.h"

namespace tvx::testing {

// A fresh folder for one test, removed afterwards.
struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tvx-auth-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights are added back first: without them on the folder, remove_all could not empty
    // it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline unsigned modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::string readOr(const std::string& path, std::string fallback = "<missing>") {
  auto r = files::read(path);
  return r ? *r : fallback;
}

}  // namespace tvx::testing
