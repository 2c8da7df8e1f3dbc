/*
 * Shortens report text by keeping its start and end, and picks the last lines of a log.
 * readTrimmed does to a file what Trim does to a string, with the same sizes and marker. Both file
 * readers go through readAt; a failed read is an error from readTrimmed but an empty string from
 * Tail.
 */
#include "linkcrash/report_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/files.h"
#include "platform/interrupted.h"

namespace tvx::linkcrash {
namespace {

constexpr std::size_t kHead = 32768;
// Head and tail come to 49112 bytes, 40 below kTrimLimit. The marker takes 24 plus its digits, so
// a shortened text still fits the limit.
constexpr std::size_t kTail = 16344;
constexpr std::size_t kTailReadLimit = 1 << 20;

// total must not be below kHead + kTail, or the subtraction wraps; 60000 gives 10888 bytes cut.
std::string marker(std::size_t total) { return fmt::format("\n\n[... {} bytes cut ...]\n\n", total - kHead - kTail); }

Error sysError(const char* op, const std::string& path) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(errno)));
}

// Reads up to n bytes at `at`; fewer only at the end of the file.
Result<std::string> readAt(int fd, off_t at, std::size_t n, const std::string& path) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = platform::retryInterrupted([&] { return ::pread(fd, out.data() + got, n - got, at + static_cast<off_t>(got)); });
    if (r < 0) return sysError("read", path);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace

std::string Trim(std::string_view text) {
  if (text.size() <= kTrimLimit) return std::string(text);
  std::string out(text.substr(0, kHead));
  out += marker(text.size());
  out += text.substr(text.size() - kTail);
  return out;
}

Result<std::string> readTrimmed(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Built before close, which may change errno.
    Error e = sysError("stat", path);
    ::close(fd);
    return e;
  }
  // One byte more than the limit tells a short file from a long one, whatever stat said.
  auto head = readAt(fd, 0, kTrimLimit + 1, path);
  if (!head || head->size() <= kTrimLimit) {
    ::close(fd);
    return head;
  }
  // A file can grow after fstat or report size 0. Taking the larger value keeps total above
  // kTrimLimit, so total - kTail cannot wrap.
  std::size_t total = std::max<std::size_t>(static_cast<std::size_t>(st.st_size), head->size());
  auto tail = readAt(fd, static_cast<off_t>(total - kTail), kTail, path);
  ::close(fd);
  if (!tail) return tail.error();
  head->resize(kHead);
  return *head + marker(total) + *tail;
}

std::string Tail(const std::string& path, int n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  off_t from = 0;
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > kTailReadLimit) {
    from = st.st_size - static_cast<off_t>(kTailReadLimit);
  }
  auto text = readAt(fd, from, kTailReadLimit, path);
  ::close(fd);
  if (!text) return {};
  std::string_view s = *text;
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (n <= 0) return {};
  std::size_t start = s.size();
  // Walks back one newline for each line wanted: for "a\nb\nc" and n = 2 it passes the newline at
  // 3, then stops behind the one at 1 and leaves "b\nc". With too few lines start falls to 0.
  for (int found = 0; found < n;) {
    std::size_t nl = start == 0 ? std::string_view::npos : s.rfind('\n', start - 1);
    if (nl == std::string_view::npos) {
      start = 0;
      break;
    }
    start = ++found == n ? nl + 1 : nl;
  }
  // A read that began inside the file starts with a partial line.
  if (from > 0 && start == 0) {
    std::size_t nl = s.find('\n');
    start = nl == std::string_view::npos ? s.size() : nl + 1;
  }
  return std::string(s.substr(start));
}

}  // namespace tvx::linkcrash
