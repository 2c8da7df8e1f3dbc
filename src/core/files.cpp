#include "core/files.h"
#include "platform/interrupted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

namespace tvx::files {
namespace {

// Reads errno, so it must run before any other call that could change it.
Error sysError(const std::string& op, const std::string& path) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(errno)));
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  const char* p = data.data();
  std::size_t left = data.size();
  // One write may take only part of the data, so the loop goes on from where it stopped.
  while (left > 0) {
    ssize_t n = platform::retryInterrupted([&] { return ::write(fd, p, left); });
    if (n < 0) return sysError("write", path);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::string> read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = platform::retryInterrupted([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) {
      // The error is built before the close, which could overwrite errno.
      Error e = sysError("read", path);
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write(const std::string& path, std::string_view data, mode_t mode) {
  std::string temp;
  int fd = -1;
  // A name taken by someone else (or a link planted there) is passed over, never opened.
  for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
    unsigned char random[6];
    if (RAND_bytes(random, sizeof random) != 1) return Error(fmt::format("write {}: no random name", path));
    temp = path + ".new-";
    for (unsigned char b : random) temp += fmt::format("{:02x}", b);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name that is already taken is worth another try; other failures end the save at once.
    if (fd < 0 && errno != EEXIST) return sysError("open", temp);
  }
  if (fd < 0) return sysError("open", temp);
  // The umask may have taken bits away from what was asked for.
  ::fchmod(fd, mode);
  Status st = writeAll(fd, data, temp);
  // The sync comes before the rename, so the new name does not point at data that has not reached
  // the disk.
  if (st.ok() && ::fsync(fd) != 0) st = sysError("sync", temp);
  if (::close(fd) != 0 && st.ok()) st = sysError("close", temp);
  if (st.ok() && ::rename(temp.c_str(), path.c_str()) != 0) st = sysError("rename", temp);
  if (!st.ok()) ::unlink(temp.c_str());
  return st;
}

Result<int> openFresh(const std::string& path, mode_t mode) {
  // Each round removes what stood in the way; someone planting anew each time wins nothing.
  for (int round = 0; round < 4; round++) {
    // Not O_TRUNC: what is found is checked before anything in it is touched. O_NONBLOCK keeps
    // a pipe from holding the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd >= 0) {
      struct stat st{};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        if (::ftruncate(fd, 0) != 0) {
          Error e = sysError("truncate", path);
          ::close(fd);
          return e;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // The umask may have taken bits away, and an old file may have had more.
        ::fchmod(fd, mode);
        return fd;
      }
      ::close(fd);
    } else if (errno != ELOOP && errno != ENXIO) {
      return sysError("open", path);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("remove", path);
  }
  return Error(fmt::format("open {}: something else keeps taking its place", path));
}

Status makeDirs(const std::string& path, mode_t mode) {
  // Every folder made here gets the mode, parents included, so a private folder is not reached
  // through folders that others may list; folders already there keep theirs.
  std::vector<std::filesystem::path> missing;
  // Walks from the innermost folder outwards and stops at the first one that exists, gathering the
  // missing ones on the way.
  for (std::filesystem::path p = std::filesystem::path(path).lexically_normal(); !p.empty();
       p = p.parent_path()) {
    if (p.filename().empty()) p = p.parent_path();  // "a/b/" is "a/b"
    std::error_code ec;
    if (p.empty() || std::filesystem::exists(std::filesystem::symlink_status(p, ec))) break;
    missing.push_back(p);
    // The root is its own parent, so without this the walk would not end there.
    if (p == p.parent_path()) break;
  }
  // Reversed, so parents are made before their children; a folder that someone else made in the
  // meantime is accepted.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir", it->string());
  }
  // The umask can cut the mode given to mkdir; this sets it exactly on the last folder.
  if (::chmod(path.c_str(), mode) != 0) return sysError("chmod", path);
  return {};
}

bool exists(const std::string& path) {
  // lstat looks at a link itself, so a link whose target is gone still counts as existing.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

Status removeAll(const std::string& path) {
  std::error_code ec;
  // A path that is not there is no error.
  std::filesystem::remove_all(path, ec);
  if (ec) return Error(fmt::format("remove {}: {}", path, ec.message()));
  return {};
}

}  // namespace tvx::files
