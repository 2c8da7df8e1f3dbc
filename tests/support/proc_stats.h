#pragma once
// What this process holds right now, from /proc: memory, threads and descriptors, so a test
// can show that an attack leaves them bounded.
#include <dirent.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace tvx::testing {

// Resident memory in bytes (VmRSS of /proc/self/status).
inline std::size_t residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

inline int entriesOf(const char* dir) {
  DIR* d = ::opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') n++;
  }
  ::closedir(d);
  return n;
}

inline int threadCount() { return entriesOf("/proc/self/task"); }
// Open descriptors, the one that reads the folder included.
inline int descriptorCount() { return entriesOf("/proc/self/fd"); }

}  // namespace tvx::testing
