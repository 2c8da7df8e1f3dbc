/*
 * Checks which folder names driveArgs turns into /drive arguments, and that it drops names which
 * are missing, are not folders or lead out of the home folder.
 */
#include "app/desktop_drives.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tvx::app {
namespace {

namespace fs = std::filesystem;

TEST(DriveArgs, OnlyFoldersInsideTheHomeFolder) {
  testing::TempDir outside("tvx-outside");
  testing::TempDir home("tvx-home");
  fs::create_directories(home / "Documents");
  fs::create_directories(home / "Work/Drawings");
  fs::create_directories(home / "a,b");
  files::write(home / "notes.txt", "x").ok();
  // Two links that differ only in their target: Escape leads out of the home folder and is
  // dropped, Docs stays inside and is kept.
  fs::create_symlink(outside.path, home / "Escape");
  fs::create_symlink(home / "Documents", home / "Docs");
  // "a,b" exists but is dropped, as a comma separates name and path in the argument.
  std::vector<std::string> folders{"Documents", "Work/Drawings", "Missing", "notes.txt", "..",
                                   "Documents/../..", "/etc", outside.path, "Escape", "Docs",
                                   "a,b", "Docs\n/x", ""};
  // The order of the input is kept, and Docs appears with the link's own path, not its target.
  EXPECT_EQ(driveArgs(folders, home.path),
            (std::vector<std::string>{"/drive:Documents," + (home / "Documents"),
                                      "/drive:Work/Drawings," + (home / "Work/Drawings"),
                                      "/drive:Docs," + (home / "Docs")}));
}

TEST(DriveArgs, NoneWithoutFolders) {
  testing::TempDir home("tvx-home");
  EXPECT_TRUE(driveArgs(std::nullopt, home.path).empty());
  EXPECT_TRUE(driveArgs(std::vector<std::string>{}, home.path).empty());
  EXPECT_TRUE(driveArgs(std::vector<std::string>{"x"}, "").empty());
}

}  // namespace
}  // namespace tvx::app
