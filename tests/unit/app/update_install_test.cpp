/*
 * Checks two steps around installing an update: clearing the work folder of an earlier attempt,
 * and finding the app bundle that holds the running executable. Both work on real folders under
 * the system's temporary directory, named with the process id so that parallel runs do not
 * collide, and removed at the end.
 */
#include "app/update_install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"

namespace tvx::app {
namespace {

namespace fs = std::filesystem;

TEST(UpdateWork, OnlyWhatAnUpdateLeavesIsRemoved) {
  fs::path dir = fs::temp_directory_path() / ("tvx-work-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_TRUE(files::makeDirs((dir / "TavrixLink.app/Contents").string()));
  ASSERT_TRUE(files::write((dir / "TavrixLink-linux.zip.part").string(), "x"));
  ASSERT_TRUE(files::write((dir / "swap.sh").string(), "x"));
  EXPECT_TRUE(clearWorkDir(dir.string()));
  // The contents go but the folder itself stays.
  EXPECT_TRUE(fs::is_empty(dir));

  // A folder of the user's: nothing is deleted, and the reason says why.
  ASSERT_TRUE(files::write((dir / "TavrixLink-linux.zip").string(), "x"));
  ASSERT_TRUE(files::write((dir / "thesis.odt").string(), "years of work"));
  // The folder now mixes a known leftover with a foreign file. The zip must survive as well, so
  // the whole content has to be judged before the first deletion.
  auto r = clearWorkDir(dir.string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("holds other files"), std::string::npos);
  EXPECT_TRUE(files::exists((dir / "thesis.odt").string()));
  EXPECT_TRUE(files::exists((dir / "TavrixLink-linux.zip").string()));
  // A folder that does not exist counts as already clear.
  EXPECT_TRUE(clearWorkDir((dir / "missing").string()));
  fs::remove_all(dir);
}

TEST(AppBundle, ThreeLevelsUpMustBeAnAppBundle) {
  fs::path dir = fs::temp_directory_path() / ("tvx-bundle-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_TRUE(files::makeDirs((dir / "TavrixLink.app/Contents/MacOS").string()));
  ASSERT_TRUE(files::write((dir / "TavrixLink.app/Contents/MacOS/TavrixLink").string(), "x", 0755));
  fs::create_symlink(dir / "TavrixLink.app/Contents/MacOS/TavrixLink", dir / "link");
  // Asked through a symbolic link outside the bundle, so the link must be resolved before going
  // up: TavrixLink, MacOS, Contents, TavrixLink.app.
  auto b = appBundleOf((dir / "link").string());
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*b, (dir / "TavrixLink.app").string());
  // One level too shallow: three steps up from here is the temporary folder, whose name does not
  // end in .app.
  auto not_ = appBundleOf((dir / "TavrixLink.app/Contents/TavrixLink").string());
  ASSERT_FALSE(not_);
  EXPECT_EQ(not_.error().text(), "this copy of TavrixLink is not an app bundle");
  EXPECT_EQ(appBundleOf("").error().text(), "cannot find executable path");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tvx::app
