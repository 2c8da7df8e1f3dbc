#pragma once
// Folders and environment of a test's own, put back when the test ends.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/settings.h"

namespace tvx::testing {

// A fresh folder for one test, removed afterwards.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& prefix = "tvx-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make " + tmpl);
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Tests take permissions away to provoke errors; the folder must still go.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Sets an environment variable for the guard's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A support folder (XDG_DATA_HOME) of the test's own.
struct DataHome {
  explicit DataHome(const std::string& prefix = "tvx-home") : dir(prefix) {}
  TempDir dir;
  ScopedEnv env{"XDG_DATA_HOME", dir.path};
};

// The build settings as they were before the test changed them.
struct SavedSettings {
  BuildSettings saved = *settings();
  ~SavedSettings() { setSettings(saved); }
};

inline unsigned modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The names in a folder, sorted; shows a temporary file left behind.
inline std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string readOr(const std::string& path, std::string fallback = "<missing>") {
  auto r = files::read(path);
  return r ? *r : fallback;
}

}  // namespace tvx::testing
