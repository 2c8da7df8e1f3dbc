/*
 * Checks what a desktop click answers for saved settings: either the usual window size as a
 * question, or a request to sign in. The cases store a window and a size history first, then
 * click, and some of them also answer the size question through usualSize() and read the settings
 * back. SetUp names a current PC before anything is saved. The launcher gets a program lookup that
 * fails, so the sign-in case runs through it without opening a client.
 */
#include "app/desktop_click.h"

#include <gtest/gtest.h>

#include "app/current_pc.h"
#include "support/temp_dir.h"

namespace tvx::app {
namespace {

using Answer = std::map<std::string, std::string>;

LaunchParts noClient() {
  LaunchParts p;
  p.program = []() -> Result<std::string> { return Error("no client in this test"); };
  return p;
}

class DesktopClick : public ::testing::Test {
 protected:
  void SetUp() override { setCurrentPC("alpha"); }
  void TearDown() override { setCurrentPC(""); }
  void remember(Placement window, std::vector<SizeUse> history) {
    DesktopSettings s;
    s.window = window;
    s.size_history = std::move(history);
    s.last_user = "worker";
    ASSERT_TRUE(saveDesktopSettings(s).ok());
  }
  testing::DataHome home;
  // No password store here: every lookup finds nothing.
  testing::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
  DesktopLauncher launcher{noClient()};
  // Built from the launcher, so it has to be declared after it.
  DesktopClicks clicks{launcher};
};

TEST_F(DesktopClick, AsksOnceForTheUsualSize) {
  // 1400x900 wins by its 7300 seconds although 800x600 was used later; 7300 s is 2 h and 100 s,
  // shown as "2 h".
  remember({10, 10, 800, 600}, {{1400, 900, 7300, "2026-12-01"}, {800, 600, 100, "2026-12-02"}});
  EXPECT_EQ(clicks.desktopClick(), (Answer{{"state", "usual"}, {"size", "1400x900"}, {"used", "2 h"}}));
  EXPECT_EQ(clicks.desktopClick(), (Answer{{"state", "ask"}, {"user", "worker"}})) << "asked once per run";
}

TEST_F(DesktopClick, PuttingItBackKeepsThePlace) {
  // 3600 seconds is just enough to ask; the next test shows that 3599 is not.
  remember({10, 20, 800, 600}, {{1400, 900, 3600, "2026-12-01"}});
  ASSERT_EQ(clicks.desktopClick().at("state"), "usual");
  EXPECT_TRUE(clicks.usualSize(true));
  // Only the size changes: 10, 20 stays and 800x600 becomes 1400x900.
  EXPECT_EQ(loadDesktopSettings().window, (Placement{10, 20, 1400, 900}));
  EXPECT_EQ(clicks.desktopClick().at("state"), "ask");
}

TEST_F(DesktopClick, NoQuestionWhenAtTheUsualSizeOrUsedTooLittle) {
  remember({10, 20, 1400, 900}, {{1400, 900, 9000, "2026-12-01"}});
  EXPECT_EQ(clicks.desktopClick().at("state"), "ask");
  setCurrentPC("beta");
  remember({10, 20, 800, 600}, {{1400, 900, 3599, "2026-12-01"}});
  EXPECT_EQ(clicks.desktopClick().at("state"), "ask");
  EXPECT_FALSE(clicks.usualSize(true)) << "no usual size to put back";
}

TEST_F(DesktopClick, NoAnswerNeverAsksAgainAndChangesNothing) {
  remember({10, 20, 800, 600}, {{1400, 900, 7200, "2026-12-01"}});
  EXPECT_TRUE(clicks.usualSize(false));
  EXPECT_EQ(clicks.desktopClick().at("state"), "ask");
  EXPECT_EQ(loadDesktopSettings().window, (Placement{10, 20, 800, 600}));
}

TEST_F(DesktopClick, FullScreenIsNeverAsked) {
  DesktopSettings s;
  s.fullscreen = true;
  s.size_history = std::vector<SizeUse>{{1400, 900, 7200, "2026-12-01"}};
  ASSERT_TRUE(saveDesktopSettings(s).ok());
  EXPECT_EQ(clicks.desktopClick().at("state"), "ask");
}

TEST_F(DesktopClick, SignInRemembersTheTrimmedUser) {
  // The name is stored although the launch fails, without its leading spaces and trailing tab.
  clicks.desktopWith("  anna \t", "pw", false);
  EXPECT_EQ(loadDesktopSettings().last_user, "anna");
  // Lets the launch end before TearDown clears the current PC.
  EXPECT_TRUE(launcher.waitIdle(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tvx::app
