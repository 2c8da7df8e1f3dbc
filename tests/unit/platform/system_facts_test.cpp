// The system text of reports, from the os-release file.
#include "platform/system_facts.h"

#include <gtest/gtest.h>

namespace tvx::platform {
namespace {

// PRETTY_NAME is not used, quotes and backslash escapes are resolved, and without a NAME the text
// starts with Linux.
TEST(SystemText, IsTheNameAndVersionOfOsReleaseAndTheProcessorWord) {
  struct Case {
    const char* file;
    const char* want;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux 12 amd64"},
      {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40 amd64"},
      {"NAME='Arch Linux'\n# no version\n", "Arch Linux amd64"},
      {"NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=\"1\"\r\n", "Say \"hi\" 1 amd64"},
      {"", "Linux amd64"},
      {"garbage without equals\n=x\n", "Linux amd64"},
  };
  for (const auto& c : cases) EXPECT_EQ(systemTextFrom(c.file), c.want) << c.file;
  // These two ask the machine that runs the test, so the checks hold to the processor word and a
  // host name that is not empty.
  EXPECT_NE(systemText().find(" amd64"), std::string::npos);
  EXPECT_FALSE(hostName().empty());
}

}  // namespace
}  // namespace tvx::platform
