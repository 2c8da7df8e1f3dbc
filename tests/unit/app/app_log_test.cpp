/*
 * Checks the life of the app's log file: moving the last run's log aside, sending log lines to the
 * new file, and handing the logger back to standard error. The logger's output belongs to the
 * whole process, so the tests let the AppLog go or close it before they look at log::output() or
 * read the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_log.h"
#include "core/files.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace tvx::app {

TEST(AppLog, RotatesAndWritesLinesToTheNewFile) {
  testing::TempDir t("tvx-applog");
  const std::string& dir = t.path;
  ASSERT_TRUE(files::write(dir + "/app.log", "run before\n").ok());
  ASSERT_TRUE(files::write(dir + "/app.prev.log", "run before that\n").ok());
  {
    AppLog appLog(dir);
    logf("computer: {}", "studio-pc");
  }
  EXPECT_EQ(*files::read(dir + "/app.prev.log"), "run before\n");
  auto now = files::read(dir + "/app.log");
  ASSERT_TRUE(now.ok());
  // "2026/12/16 20:28:10 computer: studio-pc"
  EXPECT_EQ(now->size(), 20 + std::string("computer: studio-pc\n").size()) << *now;
  EXPECT_EQ(now->substr(20), "computer: studio-pc\n");
  EXPECT_EQ((*now)[4], '/');
  EXPECT_EQ((*now)[13], ':');
  EXPECT_EQ(log::output(), stderr) << "closing hands the logger back to standard error";
}

// When the old log cannot move aside (here a folder is in the way), a link planted as app.log
// is still never written through.
TEST(AppLog, ALinkPlantedAsTheLogIsReplacedNotFollowed) {
  testing::TempDir t("tvx-applog");
  const std::string victim = t / "victim";
  ASSERT_TRUE(files::write(victim, "precious").ok());
  // A file cannot be renamed onto a folder, and the inner "full" keeps this one from being empty,
  // so a plain remove fails too.
  ASSERT_TRUE(files::makeDirs(t / "app.prev.log/full").ok());
  ASSERT_EQ(::symlink(victim.c_str(), (t / "app.log").c_str()), 0);
  {
    AppLog appLog(t.path);
    logf("computer: {}", "studio-pc");
  }
  EXPECT_EQ(*files::read(victim), "precious");
  struct stat st{};
  // lstat looks at the entry itself; stat would follow a surviving link to the victim and also
  // report a regular file.
  ASSERT_EQ(::lstat((t / "app.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(files::read(t / "app.log")->find("computer: studio-pc\n"), std::string::npos);
}

TEST(AppLog, AFolderThatCannotBeWrittenLeavesTheLogOnStandardError) {
  AppLog appLog("/nonexistent/tvx-folder");
  EXPECT_EQ(log::output(), stderr);
  appLog.close();
  EXPECT_EQ(log::output(), stderr);
}

TEST(AppLog, AnEarlyCloseEndsTheFileAndTheEndDoesNothingMore) {
  testing::TempDir t("tvx-applog");
  AppLog appLog(t.path);
  logf("one line");
  appLog.close();
  EXPECT_EQ(log::output(), stderr);
  logf("after the close");
  // The second close, and the destructor after it, must find nothing left to do.
  appLog.close();
  auto written = files::read(t / "app.log");
  ASSERT_TRUE(written.ok());
  EXPECT_NE(written->find("one line\n"), std::string::npos);
  EXPECT_EQ(written->find("after the close"), std::string::npos);
}

}  // namespace tvx::app
