// What a hang report of the app says about its situation.
#include "app/crash_reports.h"

#include <gtest/gtest.h>

namespace tvx::app {
namespace {

TEST(HangContext, NamesThePCInCapitalsTheDesktopClientAndTheVersion) {
  EXPECT_EQ(hangContext("studio-pc", 4242, "26.016"), "computer: STUDIO-PC\ndesktop pid: 4242\nversion: 26.016");
  EXPECT_EQ(hangContext("", 0, "26.016"), "computer: \ndesktop pid: 0\nversion: 26.016");
}

}  // namespace
}  // namespace tvx::app
