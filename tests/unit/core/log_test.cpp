// The log against outside text: no forged lines, no flood of one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/repeat_limiter.h"
#include "core/text.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;

// Everything the logger writes while it lives, line by line.
class CapturedLog {
 public:
  // Redirects the logger for the whole process, so only one capture can be in use at a time.
  CapturedLog() : f_(std::tmpfile()) { log::setOutput(f_); }
  ~CapturedLog() {
    // The logger must let go of the file before it is closed, or a later line would be written to
    // a closed stream.
    log::setOutput(nullptr);
    std::fclose(f_);
  }
  std::vector<std::string> lines() {
    // Flushing first puts buffered lines into the file; rewinding then lets the read start at the
    // beginning.
    std::fflush(f_);
    std::rewind(f_);
    std::string all;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f_)) > 0;) all.append(buf, n);
    std::vector<std::string> out;
    // A stamp like "2026/12/18 10:00:00" is 19 characters and the space after it makes 20. A
    // shorter line would make substr throw.
    for (auto& l : splitLines(all)) out.push_back(l.substr(20));  // without the stamp
    return out;
  }

 private:
  std::FILE* f_;
};

TEST(LogLines, OutsideTextCannotForgeALine) {
  CapturedLog log;
  const std::string pc = "evil\n2026/12/18 10:00:00 desktop: opened\r\x1b[2J\xff";
  logf("line to {}: 12ms", pc);
  log::line("ends with its own line feed\n");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "line to evil\\n2026/12/18 10:00:00 desktop: opened\\r\\x1b[2J\\xff: 12ms",
                             "ends with its own line feed"}));
}

TEST(LogLines, ALineRepeatedOverAndOverIsWrittenAFewTimes) {
  CapturedLog log;
  for (int i = 0; i < 800; i++) log::line("studio-pc:8767 not reached: connection refused (flood test)");
  log::line("something else (flood test)");
  auto lines = log.lines();
  // Five of the 800 equal lines get through, plus the different one.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "studio-pc:8767 not reached: connection refused (flood test)");
  EXPECT_EQ(lines[5], "something else (flood test)");
}

TEST(RepeatLimiter, AFewPerWindowThenTheCountOfWhatWasLeftOut) {
  // The limiter reads this variable as its clock, so the test moves time by hand and never waits.
  auto now = std::chrono::steady_clock::time_point{};
  RepeatLimiter r(2, 60s, [&] { return now; });
  std::vector<bool> passed;
  for (int i = 0; i < 5; i++) passed.push_back(r.check("same").pass);
  EXPECT_EQ(passed, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_TRUE(r.check("other").pass) << "each text counts on its own";
  now += 59s;
  // At 59s the window is still open, so this one is left out too; at 60s a new window starts.
  EXPECT_FALSE(r.check("same").pass);
  now += 1s;
  auto v = r.check("same");
  EXPECT_TRUE(v.pass);
  // Three left out in the loop and one at 59s. Reporting the count resets it, so the next check
  // gives 0.
  EXPECT_EQ(v.leftOut, 4u);
  EXPECT_EQ(r.check("same").leftOut, 0u);
  // Many different texts keep what it remembers bounded and still let each through.
  for (int i = 0; i < 100000; i++) ASSERT_TRUE(r.check("text " + std::to_string(i)).pass) << i;
}

}  // namespace
}  // namespace tvx
