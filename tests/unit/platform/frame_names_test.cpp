// Naming the frames of a dump, and not naming them from a binary that is no longer the one that ran.
#include "platform/frame_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "platform/thread_stacks.h"
#include "support/temp_dir.h"

namespace tvx::platform {
namespace {

[[gnu::noinline]] std::string dumpFromANamedFunction() {
  std::string out = threadStacks();
  asm volatile("" ::: "memory");
  return out;
}

TEST(ResolveFrames, NamesTheFunctionsOfTheseBinaries) {
  std::string raw = dumpFromANamedFunction();
  ASSERT_NE(raw.find("modules:\n"), std::string::npos) << raw;
  std::string named = resolveFrames(raw);
  EXPECT_NE(named.find("dumpFromANamedFunction()"), std::string::npos) << named;
  EXPECT_NE(named.find("frame_names_test.cpp:"), std::string::npos) << named;
  EXPECT_NE(named.find("modules:\n"), std::string::npos);
}

TEST(ResolveFrames, LeavesFramesOfAnotherBuildAndOtherLinesAsTheyAre) {
  std::string raw = dumpFromANamedFunction();
  // The same frames, said to come from a build with another id: a program replaced since the crash.
  std::string other = std::regex_replace(raw, std::regex("build-id [0-9a-f]+"), "build-id 00112233");
  std::string named = resolveFrames(other);
  EXPECT_EQ(named.find("dumpFromANamedFunction()"), std::string::npos) << named;
  // A pipe would block the reading of names for good.
  testing::TempDir dir("tvx-frames");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::string plain = "fatal error: x\n  #0 not a frame\n  #1 0xzz /bin/x+0x10\n  #2 0x10 /no/such/file+0x10\n" +
                      ("  #3 0x10 " + (dir / "pipe") + "+0x10\n") +
                      "  #4 0x10 /tmp+0x10\n  #5 0x10 relative/path+0x10\n";
  EXPECT_EQ(resolveFrames(plain), plain);
  EXPECT_EQ(resolveFrames(""), "");
}

TEST(ThreadStacks, StaysWithinItsSize) {
  StackLimits small;
  small.maxBytes = 300;
  EXPECT_LE(threadStacks(small).size(), 300u);
}

}  // namespace
}  // namespace tvx::platform
