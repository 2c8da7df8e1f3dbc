#include "app/desktop_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tvx::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(OrphanDesktops, FindsOnlyAdoptedClientsOfATavrixLinkBundle) {
  const char* ps =
      "    1     0 /sbin/init\n"
      "  812     1 /lib/systemd/systemd --user\n"
      "  900     1 /home/a/TavrixLink.app/Contents/MacOS/sdl-freerdp-x86_64 /args-from:stdin\n"
      "  901   812 /home/a/Desktops/TavrixLink STUDIO-PC.app/Contents/MacOS/sdl-freerdp-x86_64 /args-from:stdin\n"
      "  902   700 /home/a/TavrixLink.app/Contents/MacOS/sdl-freerdp-x86_64 /args-from:stdin\n"
      "  903     1 /usr/bin/sdl-freerdp /v:host\n"
      "  904     1 /opt/Other.app/Contents/MacOS/sdl-freerdp TavrixLink\n"
      "  905    11 TavrixLink.app/Contents/MacOS/sdl-freerdp\n"
      "  906 1\n"
      "  907    1 /x/TavrixLink.app/Contents/MacOS/TavrixLink\n"
      "\n"
      "garbage\n";
  // 902 still has its app; 903 is not from a bundle; 904's line names both marks; 905's parent
  // is no service manager; 906 and 907 are not clients.
  EXPECT_THAT(orphanDesktops(ps), ElementsAre("900", "901", "904"));
  EXPECT_THAT(orphanDesktops(""), IsEmpty());
}

}  // namespace
}  // namespace tvx::app
