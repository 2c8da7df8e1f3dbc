/*
 * Downloads an archive into a ".part" file and renames it once it is complete. DownloadProgress
 * owns the file and the retry loop, and fetch makes one request per round. The two share the byte
 * count and the expected total by reference, so each round goes on where the last one ended. The
 * error's id steers the loop: ErrDropped alone leads to another round, and any other error ends
 * the download and removes the partial file.
 */
#include "linkupdate/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "linkupdate/content_range.h"
#include "linkupdate/stall_timer.h"
#include "platform/interrupted.h"

namespace tvx::linkupdate {

const ErrorId ErrStalled{"stalled"};
const ErrorId ErrNoName{"noname"};
const ErrorId ErrDropped{"the line dropped"};

namespace {

constexpr std::int64_t minArchive = 5 * 1024 * 1024;
// No app comes near this; a service that streams without end must not fill the disk.
constexpr std::int64_t maxArchive = std::int64_t{4} * 1024 * 1024 * 1024;

// Keeps the wording of the cause but replaces its id, which is what the retry loop looks at.
Error dropped(const Error& cause) { return Error(cause.text(), ErrDropped); }

// The error number is passed in because a cleanup call made before the message is built may change
// errno.
Error systemError(const std::string& what, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

// One write may take only part of the data, so it repeats with the rest until nothing is left.
tvx::Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = tvx::platform::retryInterrupted([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) {
      return Error(fmt::format("write: {}", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A value counts only if all of it is a number of 0 or more; otherwise the search goes on with the
// next header.
std::optional<std::int64_t> contentLength(const linknet::HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!equalFold(name, "Content-Length")) continue;
    std::int64_t n = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size() && n >= 0) return n;
  }
  return std::nullopt;
}

std::string headerValue(const linknet::HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return v;
  }
  return {};
}

}  // namespace

// On entry `done` must equal both the file's length and its write position, since blocks are
// simply written on from there.
tvx::Status fetch(const Download& d, const std::string& platform, int fd, std::int64_t& done, std::int64_t& total,
                  const Progress& progress) {
  // Tells a cancel by the timer from other failures of the request. It is atomic because the
  // timer's own thread sets it.
  std::atomic<bool> stalled{false};
  std::stop_source cancel;
  // Declared after the flag and the stop source, so it is destroyed first and its thread has ended
  // before they go.
  StallTimer timer(d.service.stallAfter, [&] {
    stalled = true;
    cancel.request_stop();
  });

  linknet::HTTPRequest q;
  q.url = d.service.serviceBase + "/download/" + platform;
  q.limit = std::chrono::milliseconds(0);
  q.stop = cancel.get_token();
  // Fixed before the transfer, as `done` grows with each block. With 1000 bytes kept, the header
  // reads "bytes=1000-", which is the 1001st byte onward.
  const std::int64_t asked = done;
  if (asked > 0) q.headers.emplace_back("Range", fmt::format("bytes={}-", asked));

  // The answer's checks, before its first byte is kept.
  bool headSeen = false;
  // A 206 must begin exactly at the byte asked for, or the file would get a gap or a repeated
  // stretch. Its total is the size of the whole file, not of the part sent.
  auto head = [&](int status, const linknet::HeaderList& headers) -> tvx::Status {
    headSeen = true;
    if (status == 206 && asked > 0) {
      std::string value = headerValue(headers, "Content-Range");
      auto range = parseContentRange(value);
      if (!range || range->first != asked) {
        return Error(fmt::format("the Tavrix service resumed from the wrong point ({}, wanted {})", tvx::quoted(value), asked));
      }
      total = range->size;
      return {};
    }
    if (status != 200) return Error(fmt::format("the Tavrix service answered {}", status));
    if (done > 0) {
      // The service sent the whole file again: start over from its first byte.
      if (::ftruncate(fd, 0) != 0) return Error(fmt::format("truncate: {}", std::strerror(errno)));
      if (::lseek(fd, 0, SEEK_SET) < 0) return Error(fmt::format("seek: {}", std::strerror(errno)));
      done = 0;
    }
    // -1 stands for an unknown size, which turns off the later comparisons with the total.
    total = contentLength(headers).value_or(-1);
    return {};
  };
  // Our own checks and the file's errors end the download as they are, never as a dropped line.
  std::optional<Error> own;
  q.head = [&](int status, const linknet::HeaderList& headers) -> tvx::Status {
    auto h = head(status, headers);
    if (!h) own = h.error();
    return h;
  };
  // The size check comes before the write, so an excess block never reaches the file: at 90 of 100
  // bytes, a block of 20 is refused. `done` grows only after the whole block is written.
  auto keep = [&](std::string_view block) -> tvx::Status {
    timer.rearm();
    auto n = static_cast<std::int64_t>(block.size());
    if ((total > 0 && done + n > total) || done + n > maxArchive) {
      return Error(fmt::format("the Tavrix service sent more than the {} bytes of the app", total > 0 ? total : maxArchive));
    }
    if (auto w = writeAll(fd, block); !w) return w;
    done += n;
    if (progress) progress(done, total);
    return {};
  };
  q.sink = [&](std::string_view block) -> tvx::Status {
    auto k = keep(block);
    if (!k) own = k.error();
    return k;
  };

  auto a = d.client->send(q);
  // Comes first, because a refusal by the callbacks must not be taken for a dropped line and
  // retried.
  if (own) return *own;
  if (!a) {
    const Error& e = a.error();
    // Only a request from byte 0 reports the failed lookup as such. While resuming, it counts as a
    // dropped line and is tried again.
    if (asked == 0 && !stalled && e.is(linknet::ErrHostLookup)) return ErrNoName;
    if (stalled) return ErrStalled;
    return dropped(e);
  }
  // If send returned without calling the head callback, the status is still checked here.
  if (!headSeen) {
    if (auto h = head(a->status, a->headers); !h) return h;
  }
  // A transfer that ends without an error but short of the known total also counts as dropped and
  // can be resumed.
  if (total > 0 && done < total) return Error(fmt::format("the line closed at {} of {} bytes", done, total), ErrDropped);
  return {};
}

tvx::Status DownloadProgress(const Download& d, const std::string& platform, const std::string& destination,
                             const Progress& progress) {
  std::string folder = std::filesystem::path(destination).parent_path().string();
  if (!folder.empty()) {
    if (auto m = files::makeDirs(folder, 0700); !m) return m;
  }
  const std::string work = destination + ".part";
  // A partial file left by an earlier call is emptied; resuming happens only within one call.
  int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return systemError("open", work, errno);

  std::int64_t done = 0;
  std::int64_t total = -1;
  int i = 0;
  while (true) {
    auto r = fetch(d, platform, fd, done, total, progress);
    if (r) break;
    const Error& e = r.error();
    if (e.is(ErrDropped) && i < d.service.maxResumes) {
      if (d.noteResume) d.noteResume(i + 1);
      // The pause doubles each time: with the default of 2 seconds it is 2, 4, 8, 16 and 32
      // seconds for the five resumes. The counter is not reset when a round brings new data.
      auto pause = d.service.resumePause * (1 << i);
      if (d.sleep) {
        d.sleep(pause);
      } else {
        std::this_thread::sleep_for(pause);
      }
      ++i;
      continue;
    }
    ::close(fd);
    ::unlink(work.c_str());
    // A first failure, a stall or an unresolved name is returned unchanged. When all five default
    // resumes are used up, i is 5 and the text speaks of 6 drops.
    if (i == 0 || e.is(ErrStalled) || e.is(ErrNoName)) return e;
    return Error::withCause(fmt::format("the line dropped {} times, last: {}", i + 1, e.text()), e);
  }
  // Closing can still report a failed write, so the file counts as complete only after it. errno
  // is saved before unlink can change it.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(work.c_str());
    return systemError("close", work, err);
  }
  // With -1 or 0 there is no size to compare with, so the minimum of 5 MiB is the only check left
  // on the length.
  if (total == -1 || total == 0 || total == done) {
    if (done >= minArchive) {
      ::unlink(destination.c_str());
      if (::rename(work.c_str(), destination.c_str()) != 0) return systemError("rename", work, errno);
      return {};
    }
    ::unlink(work.c_str());
    return Error("the downloaded file is too small to be the app");
  }
  ::unlink(work.c_str());
  return Error(fmt::format("the download is incomplete: {} of {} bytes", done, total));
}

}  // namespace tvx::linkupdate
