/*
 * Signs a small app bundle with fresh keys, then checks that the signature holds for the untouched
 * bundle, fails after changes, and survives packing and unpacking. The signature covers paths,
 * contents and modes, so the fixture signs after all files are in place. The last test turns to
 * the archive code alone, which must refuse links that lead out of the target folder.
 */
#include "platform/bundle_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/files.h"
#include "platform/archives.h"

namespace tvx::platform {
namespace {

namespace fs = std::filesystem;

class SignedBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tvx-sign-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    app_ = (dir_ / "TavrixLink.app").string();
    ASSERT_TRUE(files::makeDirs(app_ + "/Contents/MacOS", 0755));
    ASSERT_TRUE(files::makeDirs(app_ + "/Contents/Resources", 0755));
    ASSERT_TRUE(files::write(app_ + "/Contents/MacOS/TavrixLink", "#!/bin/sh\necho 26.017\n", 0755));
    ASSERT_TRUE(files::write(app_ + "/Contents/Resources/config", "line one\n", 0644));
    keys_ = newSigningKeys();
    // Has to come last: a file written after this would no longer match the signature.
    ASSERT_TRUE(signBundle(app_, keys_.secretHex));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string app_;
  SigningKeys keys_;
};

TEST_F(SignedBundle, TheSignersKeyAcceptsIt) {
  EXPECT_TRUE(checkBundleSignature(app_, keys_.publicHex));
  auto manifest = bundleManifest(app_);
  ASSERT_TRUE(manifest);
  // A manifest line begins with path, tab, mode, tab. The mode is octal with the file type in
  // front: 100000 for a regular file plus 0755.
  EXPECT_NE(manifest->find("Contents/MacOS/TavrixLink\t100755\t"), std::string::npos) << *manifest;
}

TEST_F(SignedBundle, AnyChangeOrAnotherKeyIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string why;
  };
  // An ASSERT inside a change leaves just that lambda; the loop below still goes on to the check.
  const Case cases[] = {
      {"another key", [] {}, "the downloaded app is not signed with this app's update key"},
      {"changed file", [&] { ASSERT_TRUE(files::write(app_ + "/Contents/Resources/config", "line two\n", 0644)); },
       "the downloaded app's files do not match its signature"},
      {"added file", [&] { ASSERT_TRUE(files::write(app_ + "/Contents/MacOS/extra", "x", 0755)); },
       "the downloaded app's files do not match its signature"},
      {"changed mode", [&] { ::chmod((app_ + "/Contents/Resources/config").c_str(), 0755); },
       "the downloaded app's files do not match its signature"},
      {"no signature", [&] { fs::remove(app_ + "/Contents/_CodeSignature/signature"); }, "the downloaded app is not signed"},
      {"file beside the signature", [&] { ASSERT_TRUE(files::write(app_ + "/Contents/_CodeSignature/x", "x")); },
       "unexpected file x in the signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs again each round, because one case removes the signature.
    ASSERT_TRUE(signBundle(app_, keys_.secretHex));
    c.change();
    std::string key = std::string(c.name) == "another key" ? newSigningKeys().publicHex : keys_.publicHex;
    auto r = checkBundleSignature(app_, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.why);
    // From here to the end of the loop the changes are undone, whichever case ran. Removing a file
    // that is not there is no error. An extra file left behind would be signed into the next round
    // or refused there.
    fs::remove(app_ + "/Contents/MacOS/extra");
    fs::remove(app_ + "/Contents/_CodeSignature/x");
    ::chmod((app_ + "/Contents/Resources/config").c_str(), 0644);
    ASSERT_TRUE(files::write(app_ + "/Contents/Resources/config", "line one\n", 0644));
  }
  EXPECT_FALSE(checkBundleSignature(app_, ""));
}

TEST_F(SignedBundle, SurvivesItsArchive) {
  const std::string zip = (dir_ / "TavrixLink-linux.zip").string();
  // The archive lies beside the bundle, not inside it, so it does not become part of what it
  // packs.
  ASSERT_TRUE(packArchive(dir_.string(), "TavrixLink.app", zip));
  const std::string out = (dir_ / "out").string();
  ASSERT_TRUE(files::makeDirs(out));
  auto u = unpackArchive(zip, out);
  ASSERT_TRUE(u) << u.error().text();
  // Modes are signed too, so an unpacking that lost the executable bit would already fail here.
  auto c = checkBundleSignature(out + "/TavrixLink.app", keys_.publicHex);
  EXPECT_TRUE(c) << c.error().text();
  struct stat st {};
  ASSERT_EQ(::stat((out + "/TavrixLink.app/Contents/MacOS/TavrixLink").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(SignedBundle, EntriesLeavingTheFolderAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> make;  // the archive's one entry "evil" under root
  };
  // Unpacked to out/TavrixLink.app/evil, the relative link climbs two folders and ends beside out.
  // The targets need not exist, since a link can be made without them.
  const Case cases[] = {
      {"link out", [](const fs::path& r) { fs::create_symlink("../../outside", r / "TavrixLink.app" / "evil"); }},
      {"absolute link", [](const fs::path& r) { fs::create_symlink("/etc/passwd", r / "TavrixLink.app" / "evil"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own root, so one case's link does not end up in the next archive.
    const fs::path root = dir_ / c.name;
    fs::create_directories(root / "TavrixLink.app");
    c.make(root);
    const std::string zip = (root / "a.zip").string();
    // Packing takes such a link as it is; the refusal is the unpacking side's duty.
    ASSERT_TRUE(packArchive(root.string(), "TavrixLink.app", zip));
    const fs::path out = root / "out";
    fs::create_directories(out);
    auto u = unpackArchive(zip, out.string());
    ASSERT_FALSE(u);
    EXPECT_NE(u.error().text().find("points out of its folder"), std::string::npos) << u.error().text();
    EXPECT_TRUE(fs::is_empty(out));  // nothing written before the refusal
  }
  // A damaged archive is an error, not a crash.
  ASSERT_TRUE(files::write((dir_ / "bad.zip").string(), "PK\x03\x04 not really"));
  // Begins with the bytes that open a zip entry, so the damage lies behind a valid start.
  EXPECT_FALSE(unpackArchive((dir_ / "bad.zip").string(), dir_.string()));
}

}  // namespace
}  // namespace tvx::platform
