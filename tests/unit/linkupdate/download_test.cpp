/*
 * Runs DownloadProgress against a local HTTP server whose answers the test scripts, and compares
 * what it asked for, how long it paused and what it left on disk. A Service numbers the incoming
 * requests, records where their ranges start, and has the test's plan turn number and start into
 * an Answer, which it writes out as head and archive bytes. The fixture supplies the client and a
 * scratch destination, and replaces the sleep between tries with a recorder. A plan may contradict
 * itself, announcing one size or range and sending another, which is how drops and false answers
 * are made.
 */
#include "linkupdate/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <vector>

#include "core/files.h"
#include "support/raw_server.h"

namespace tvx::linkupdate {
namespace {

using namespace std::chrono_literals;
using testing::RawServer;

constexpr std::int64_t MiB = 1024 * 1024;

// Fixed seed, so the same bytes come out on each call, and a shorter archive is a prefix of a
// longer one. Bytes written at a wrong offset therefore show up in a comparison, which they would
// not in a file of zeros.
std::string archiveBytes(std::int64_t size) {
  std::string s(static_cast<std::size_t>(size), '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    // The multiplication wraps at 32 bits, which is defined for unsigned types.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The first byte a request asks for, -1 without a Range header.
std::int64_t rangeFrom(const std::string& head) {
  // The line ends on both sides make this match a whole header line, and one with an open end:
  // "bytes=5-" gives 5, while "bytes=5-9" gives -1. Header names have no fixed case, hence icase.
  static const std::regex range("\r\nRange: bytes=([0-9]+)-\r\n", std::regex::icase);
  std::smatch m;
  return std::regex_search(head, m, range) ? std::stoll(m[1]) : -1;
}

// The defaults describe a 200 without a size that sends the whole archive and then closes.
struct Answer {
  int status = 200;
  std::string extraHeaders;      // each ending in \r\n
  // Chosen apart from the headers, so a plan can announce one range and send another.
  std::int64_t from = 0;         // first byte of the archive sent
  std::optional<std::int64_t> length;  // Content-Length; none: the body ends with the connection
  // An offset into the archive, not a count: from 2 MiB with sendUpTo 3 MiB sends 1 MiB.
  std::int64_t sendUpTo = -1;    // stop after this byte of the archive (drop); -1: all
  // Silence between the head and the first body byte.
  std::chrono::milliseconds stallFirst{0};
};

// A download service whose answer to each request the test decides.
class Service {
 public:
  using Plan = std::function<Answer(int request, std::int64_t from)>;
  Service(std::string archive, Plan plan)
      : archive_(std::move(archive)), plan_(std::move(plan)), server_([this](int fd, std::stop_token stop) {
          serve(fd, stop);
        }) {}

  std::string base() const { return server_.base(); }
  // Returns a copy taken under the lock, since a handler may still be appending.
  std::vector<std::int64_t> ranges() const {
    std::lock_guard held(lock_);
    return ranges_;
  }
  const std::string& archive() const { return archive_; }

 private:
  // Handles one request per connection; returning from here is what ends the answer.
  void serve(int fd, std::stop_token stop) {
    std::string head = RawServer::readHead(fd);
    // A connection that brings no request is not recorded, so it does not shift the numbers the
    // plans rely on.
    if (head.empty()) return;
    int n = 0;
    std::int64_t from = rangeFrom(head);
    {
      // Counting and appending share one lock, so two requests cannot get the same number. It is
      // released before the plan and the slow writes, which keeps ranges() from waiting on them.
      std::lock_guard held(lock_);
      n = static_cast<int>(ranges_.size());
      ranges_.push_back(from);
    }
    Answer a = plan_(n, from);
    auto end = static_cast<std::int64_t>(archive_.size());
    std::string h = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n" + a.extraHeaders;
    if (a.length) h += "Content-Length: " + std::to_string(*a.length) + "\r\n";
    h += "\r\n";
    if (!RawServer::writeAll(fd, h)) return;
    // Waits in 10ms steps so that a stop is noticed long before a stall of seconds is over.
    for (auto waited = 0ms; waited < a.stallFirst && !stop.stop_requested(); waited += 10ms) {
      std::this_thread::sleep_for(10ms);
    }
    // Zero is a real limit and sends no body; a negative value stands for the whole archive.
    std::int64_t upTo = a.sendUpTo >= 0 ? a.sendUpTo : end;
    // The announced length does not bound this loop, so an answer may carry more or fewer bytes
    // than its Content-Length says.
    for (std::int64_t at = a.from; at < upTo && !stop.stop_requested();) {
      std::int64_t n2 = std::min<std::int64_t>(upTo - at, 256 * 1024);
      if (!RawServer::writeAll(fd, std::string_view(archive_).substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n2)))) return;
      at += n2;
    }
  }

  std::string archive_;
  Plan plan_;
  mutable std::mutex lock_;
  std::vector<std::int64_t> ranges_;
  // Declared last, so it is built after the members its handler uses and destroyed before them.
  RawServer server_;
};

// A plain service: 200 with the whole file, or 206 with the rest.
Answer honest(std::int64_t size, std::int64_t from) {
  // The last byte in Content-Range is inclusive. For 6291456 bytes resumed from 2097152 the header
  // reads "bytes 2097152-6291455/6291456" and the length is 4194304. A start of 0 or -1 gets the
  // plain 200.
  Answer a;
  a.length = size;
  if (from > 0) {
    a.status = 206;
    a.from = from;
    a.length = size - from;
    a.extraHeaders = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n";
  }
  return a;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run side by side out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("tvx-download-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    // The "work" folder is not created here; the download has to make it.
    dest_ = (dir_ / "work" / "TavrixLink-linux.zip").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  tvx::Status run(const std::string& base, std::chrono::milliseconds stall = 5s) {
    Download d;
    d.client = &client_;
    d.service.serviceBase = base;
    d.service.stallAfter = stall;
    // Pauses are noted and return at once. Six drops would otherwise cost 2+4+8+16+32 = 62
    // seconds.
    d.sleep = [this](std::chrono::milliseconds p) { pauses_.push_back(p); };
    d.noteResume = [this](int n) { resumes_.push_back(n); };
    return DownloadProgress(d, "linux", dest_, [this](std::int64_t done, std::int64_t total) {
      lastDone_ = done;
      lastTotal_ = total;
    });
  }
  // Checks the partial file beside the destination as well, since a failed download must leave
  // neither.
  void expectNoFiles() {
    EXPECT_FALSE(files::exists(dest_));
    EXPECT_FALSE(files::exists(dest_ + ".part"));
  }

  // A member, so that a test can put in a client with other options before run().
  linknet::HTTPClient client_;
  std::filesystem::path dir_;
  std::string dest_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::vector<int> resumes_;
  std::int64_t lastDone_ = 0, lastTotal_ = 0;
};

TEST_F(DownloadTest, WholeFileLandsAtTheDestination) {
  const std::int64_t size = 20 * MiB;
  Service s(archiveBytes(size), [&](int, std::int64_t from) { return honest(size, from); });
  ASSERT_TRUE(run(s.base())) ;
  EXPECT_EQ(files::read(dest_).valueOr(""), s.archive());
  EXPECT_FALSE(files::exists(dest_ + ".part"));
  EXPECT_EQ(s.ranges(), std::vector<std::int64_t>{-1});
  EXPECT_EQ(lastDone_, size);
  EXPECT_EQ(lastTotal_, size);
  EXPECT_TRUE(resumes_.empty());
}

// The first answer announces 20 MiB and closes after 3 MiB. The second request must start at 3 *
// 1048576 = 3145728, after one pause of 2s.
TEST_F(DownloadTest, DroppedLineResumesFromTheBytesKept) {
  const std::int64_t size = 20 * MiB;
  Service s(archiveBytes(size), [&](int n, std::int64_t from) {
    Answer a = honest(size, from);
    if (n == 0) a.sendUpTo = 3 * MiB;
    return a;
  });
  ASSERT_TRUE(run(s.base()));
  EXPECT_EQ(s.ranges(), (std::vector<std::int64_t>{-1, 3145728}));
  EXPECT_EQ(files::read(dest_).valueOr(""), s.archive());
  EXPECT_EQ(resumes_, std::vector<int>{1});
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>{2s});
}

// Each answer brings 1 MiB more, so six tries reach 6 of 8 MiB. Progress between drops does not
// reset the count: the first try and five resumes are all there is.
TEST_F(DownloadTest, SixDropsEndTheDownload) {
  const std::int64_t size = 8 * MiB;
  Service s(archiveBytes(size), [&](int, std::int64_t from) {
    Answer a = honest(size, from);
    a.sendUpTo = std::max<std::int64_t>(from, 0) + MiB;
    return a;
  });
  auto r = run(s.base());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("the line dropped 6 times, last: ")) << r.error().text();
  EXPECT_EQ(resumes_, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s}));
  expectNoFiles();
}

// The resume asks from 2 MiB but gets a 200 with everything. The kept bytes must go, or the file
// would hold its first 2 MiB twice.
TEST_F(DownloadTest, WholeFileAgainStartsOver) {
  const std::int64_t size = 6 * MiB;
  Service s(archiveBytes(size), [&](int n, std::int64_t) {
    Answer a = honest(size, 0);  // never honours a range
    if (n == 0) a.sendUpTo = 2 * MiB;
    return a;
  });
  ASSERT_TRUE(run(s.base()));
  EXPECT_EQ(s.ranges(), (std::vector<std::int64_t>{-1, 2 * MiB}));
  EXPECT_EQ(files::read(dest_).valueOr(""), s.archive());
  EXPECT_EQ(resumes_, std::vector<int>{1});
}

// The body does start at 2 MiB, but its header claims byte 0. A third request would get a correct
// answer, so the error shows that the download gives up without making one.
TEST_F(DownloadTest, WrongResumePointEndsTheDownload) {
  const std::int64_t size = 6 * MiB;
  Service s(archiveBytes(size), [&](int n, std::int64_t from) {
    Answer a = honest(size, from);
    if (n == 0) a.sendUpTo = 2 * MiB;
    if (n == 1) a.extraHeaders = "Content-Range: bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n";
    return a;
  });
  auto r = run(s.base());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the line dropped 2 times, last: the Tavrix service resumed from the wrong point "
                              "(\"bytes 0-6291455/6291456\", wanted 2097152)");
  expectNoFiles();
}

// Without a Content-Length the close marks the end instead of a drop, and progress reports a total
// of -1.
TEST_F(DownloadTest, NoSizeEndsWithTheConnection) {
  const std::int64_t size = 6 * MiB;
  Service s(archiveBytes(size), [&](int, std::int64_t) { return Answer{}; });
  ASSERT_TRUE(run(s.base()));
  EXPECT_EQ(files::read(dest_).valueOr(""), s.archive());
  EXPECT_EQ(lastTotal_, -1);
}

// The exact texts carry no "the line dropped" prefix. The 206 case is refused for its status, as
// the first request asks for no range; the stall of 3s runs into the limit of 400ms.
TEST_F(DownloadTest, FailuresThatEndAtOnce) {
  struct Case {
    const char* name;
    std::int64_t size;
    std::function<Answer(int, std::int64_t)> plan;
    std::string why;
  };
  const Case cases[] = {
      {"too small", MiB, [](int, std::int64_t f) { return honest(MiB, f); }, "the downloaded file is too small to be the app"},
      {"not found", 6 * MiB, [](int, std::int64_t) { Answer a; a.status = 404; a.length = 0; return a; },
       "the Tavrix service answered 404"},
      {"206 at the start", 6 * MiB,
       [](int, std::int64_t) { Answer a = honest(6 * MiB, 1); a.from = 0; return a; }, "the Tavrix service answered 206"},
      {"stalled before the body", 6 * MiB, [](int, std::int64_t f) { Answer a = honest(6 * MiB, f); a.stallFirst = 3s; return a; },
       "stalled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case, but the destination is shared, so expectNoFiles() also guards the
    // next case's clean start.
    Service s(archiveBytes(c.size), c.plan);
    auto r = run(s.base(), 400ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.why);
    expectNoFiles();
  }
}

TEST_F(DownloadTest, StallAfterSomeBytesIsNotResumed) {
  const std::int64_t size = 6 * MiB;
  // Declared before the server, whose handler reads it, so it is destroyed after the server.
  std::atomic<bool> release{false};
  RawServer server([&](int fd, std::stop_token stop) {
    RawServer::readHead(fd);
    std::string body = archiveBytes(MiB);
    // Sends 1 of 6 MiB and then keeps the connection open: silence, not a drop.
    RawServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body);
    while (!stop.stop_requested() && !release) std::this_thread::sleep_for(10ms);
  });
  auto r = run(server.base(), 400ms);
  release = true;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrStalled));
  EXPECT_EQ(r.error().text(), "stalled");
  EXPECT_TRUE(resumes_.empty());
  // One connection proves that no second request was made.
  EXPECT_EQ(server.connections(), 1);
  expectNoFiles();
}

TEST_F(DownloadTest, UnknownHostBeforeAnyByteIsNoname) {
  linknet::HTTPOptions o;
  // Fails the lookup in place, so the test does not depend on the machine's name service.
  o.lookup = [](linknet::Deadline, const std::string& host) -> Result<std::vector<std::string>> {
    return Error("lookup " + host + ": no such host");
  };
  client_ = linknet::HTTPClient(o);
  auto r = run("http://tavrix.invalid:1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrNoName));
  expectNoFiles();
}

TEST_F(DownloadTest, MoreThanAnnouncedIsRefused) {
  const std::int64_t size = 6 * MiB;
  // The range claims a smaller file than the bytes that follow.
  Service s(archiveBytes(size), [&](int n, std::int64_t from) {
    Answer a = honest(size, from);
    if (n == 0) a.sendUpTo = 2 * MiB;
    // From 2097152 the claimed total leaves 902848 bytes, while 4194304 follow.
    if (n == 1) a.extraHeaders = "Content-Range: bytes " + std::to_string(from) + "-3000000/3000000\r\n";
    return a;
  });
  auto r = run(s.base());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("sent more than"), std::string::npos) << r.error().text();
  expectNoFiles();
}

TEST_F(DownloadTest, ShorterThanAnnouncedIsADrop) {
  // Answers that end before the size they announce count as drops; once the resumes are spent, nothing is kept.
  const std::int64_t size = 6 * MiB;
  Service s(archiveBytes(size), [&](int, std::int64_t from) {
    Answer a = honest(size, from);
    a.sendUpTo = std::max<std::int64_t>(from, 0) + 100;
    // By its Content-Length this answer is complete, yet its range promises everything up to the
    // end. The download must go by the range and count a drop.
    if (from > 0) a.length = 100;  // a whole answer, shorter than its range claims
    return a;
  });
  auto r = run(s.base());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("the line dropped 6 times, last: the line closed at")) << r.error().text();
  expectNoFiles();
}

}  // namespace
}  // namespace tvx::linkupdate
