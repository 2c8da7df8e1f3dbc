/*
 * Works out where the app's data and its bundle lie: data paths come from the environment, with
 * the user database as a fallback for the home directory, and bundle paths from the running
 * executable.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace tvx {
namespace {
std::atomic<bool> testModeFlag{false};
}

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string supportDir() {
  // A relative XDG_DATA_HOME is ignored.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::string(x) + "/Tavrix";
  return homeDir() + "/.local/share/Tavrix";
}

std::string supportPath(const std::string& name) {
  // In test mode "x" becomes "x-test", apart from the normal data.
  return supportDir() + "/" + name + (testMode() ? "-test" : "");
}

void setTestMode(bool on) { testModeFlag = on; }
bool testMode() { return testModeFlag; }

std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string bundleDir() {
  // The bundle is two levels above Contents/MacOS.
  std::filesystem::path exe = executablePath();
  // /opt/X/Contents/MacOS/app gives /opt/X.
  return exe.parent_path().parent_path().parent_path().string();
}

std::string resourcesDir() { return bundleDir() + "/Contents/Resources"; }

}  // namespace tvx
