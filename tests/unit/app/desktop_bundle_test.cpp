// The per-PC bundles built from a staged app of the test's own: layout, modes, stamp, property
// list, icon, desktop entry, the rebuild rule and the names that must never make a bundle.
#include "app/desktop_bundle.h"

#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "app/desktop_entry.h"
#include "core/files.h"
#include "core/icns.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tvx::app {
namespace {

using testing::modeOf;
using testing::readOr;
using testing::TempDir;

// A square PNG of one colour.
std::string solidPng(int size, double r, double g, double b) {
  // The drawing context is destroyed before the surface is encoded, and the surface itself last,
  // once its PNG bytes are in the string.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  // Cairo hands out the encoded image in pieces through the callback, so the string is built by
  // appending and no temporary file is needed. The call returns after the last piece.
  cairo_surface_write_to_png_stream(
      s,
      [](void* c, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(s);
  return png;
}

// Channels run from 0 to 255 with the colour already divided by alpha. A PNG that could not be
// read gives -1 in all four.
struct Pixel {
  int r, g, b, a;
};

// Reads the PNG from disk again on each call. The caller keeps x and y inside the image, since
// they go straight into the address of the pixel.
Pixel pixelAt(const std::string& pngPath, int x, int y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(pngPath.c_str());
  Pixel p{-1, -1, -1, -1};
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Cairo keeps a pixel as one native 32-bit word with alpha in the top byte, so the shifts
    // below hold on either byte order. Rows lie stride bytes apart, which need not be four times
    // the width.
    std::uint32_t v = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    int a = (v >> 24) & 0xff;
    // Cairo stores colours multiplied by alpha, and this undoes it with rounding: a stored 64 at
    // alpha 128 gives (64 * 255 + 64) / 128 = 128. Full transparency answers 0 instead of dividing
    // by zero.
    auto un = [a](int c) { return a ? (c * 255 + a / 2) / a : 0; };
    p = {un((v >> 16) & 0xff), un((v >> 8) & 0xff), un(v & 0xff), a};
  }
  cairo_surface_destroy(s);
  return p;
}

// Reads the size from the header without decoding the image. Data of 24 bytes or fewer gives {0,
// 0}, which matches no expected size.
std::pair<int, int> pngSize(const std::string& png) {
  // Width and height stand big-endian at bytes 16 and 20 of a PNG.
  auto be = [&](std::size_t at) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise spread its
    // sign over the higher bits. A width of 1024 is stored as 00 00 04 00, and 4 << 8 gives it
    // back.
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return png.size() > 24 ? std::pair{be(16), be(20)} : std::pair{0, 0};
}

// Lists what lies below the root, folders included, as relative paths. The set makes the order of
// the directory walk irrelevant, and a linked folder appears as one entry because the iterator
// does not follow links by default.
std::set<std::string> tree(const std::string& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// Files of the staged app as an installed app has them: written a while ago.
void settle(const std::string& path) {
  // The access time is left alone and the modification time goes back one hour. A client written
  // moments ago is refused by desktopBundle, so a test that wants a bundle has to call this after
  // it writes the client.
  timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A small installed app in a temporary folder, with fresh paths for each test. The members are
// initialised in the order they stand, so dir has to come before the paths built from it.
struct StagedApp {
  TempDir dir{"tvx-bundle"};
  std::string app = dir / "TavrixLink.app";
  std::string client = app + "/Contents/MacOS/sdl-freerdp-x86_64";
  std::string launcher = app + "/Contents/MacOS/TavrixLinkDesktop";
  // Neither of these two folders is created here, so a test can tell from their absence that
  // desktopBundle made nothing.
  BundleOptions opts{dir / "support/Desktops", dir / "data/applications", "com.example.family"};

  StagedApp() {
    EXPECT_TRUE(files::makeDirs(app + "/Contents/MacOS", 0755));
    EXPECT_TRUE(files::makeDirs(app + "/Contents/Resources", 0755));
    EXPECT_TRUE(files::write(client, "#!/bin/sh\necho client\n", 0755));
    // The client alone is aged. The launcher stays freshly written, and the tests still expect a
    // bundle from it.
    settle(client);
    EXPECT_TRUE(files::write(launcher, "launcher program bytes", 0755));
    // Pure blue is far from the badge's fill and outline colours, so one pixel tells whether icon
    // or badge was drawn there.
    std::string blue = solidPng(256, 0, 0, 1);
    EXPECT_TRUE(files::write(app + "/Contents/Resources/TavrixLink.icns", icns::write({{"ic08", blue}}), 0644));
  }
  std::string bundle(const std::string& name = "TavrixLink PC1.app") const { return opts.desktops + "/" + name; }
};

// Takes size and time from the client as it is now, so call it after the last change to that file.
// The launcher's size is passed as a number, which makes the tests state the length they expect.
std::string expectedStamp(const std::string& client, std::size_t launcherSize) {
  struct stat st {};
  ::stat(client.c_str(), &st);
  return bundleStamp(st.st_size, st.st_mtim.tv_sec, launcherSize);
}

TEST(DesktopBundle, Pc1HasTheLayoutModesStampAndPropertyList) {
  StagedApp a;
  BundleAnswer got = desktopBundle(a.client, "pc1", a.opts);
  ASSERT_FALSE(got.error) << got.error->text();
  const std::string b = a.bundle();
  EXPECT_EQ(got.program, b + "/Contents/MacOS/sdl-freerdp");

  // The sets are compared whole, so an extra file in the bundle fails the test just as a missing
  // one does.
  EXPECT_EQ(tree(b),
            (std::set<std::string>{"Contents", "Contents/MacOS", "Contents/MacOS/sdl-freerdp",
                                   "Contents/MacOS/launcher", "Contents/Frameworks", "Contents/Resources",
                                   "Contents/Resources/app-path", "Contents/Resources/desk.png",
                                   "Contents/Resources/desk.icns", "Contents/Info.plist", "Contents/built-from"}));
  EXPECT_EQ(readOr(b + "/Contents/MacOS/sdl-freerdp"), readOr(a.client));
  EXPECT_EQ(readOr(b + "/Contents/MacOS/launcher"), "launcher program bytes");
  // Reading follows links, so the equal bytes above would not reveal a link. The bundle must hold
  // a real copy.
  EXPECT_FALSE(fs::is_symlink(b + "/Contents/MacOS/sdl-freerdp"));
  for (const char* f : {"/Contents/MacOS/sdl-freerdp", "/Contents/MacOS/launcher"})
    EXPECT_EQ(modeOf(b + f), 0755u) << f;
  for (const char* f : {"/Contents/Resources/app-path", "/Contents/Info.plist", "/Contents/built-from"})
    EXPECT_EQ(modeOf(b + f), 0644u) << f;
  // The empty string stands for the bundle's own folder.
  for (const char* f : {"", "/Contents", "/Contents/MacOS", "/Contents/Resources"})
    EXPECT_EQ(modeOf(b + f), 0755u) << f;
  // The staged app has no Frameworks folder, so this link points at nothing here. What is checked
  // is its target text, which leads into the app the client came from.
  EXPECT_EQ(fs::read_symlink(b + "/Contents/Frameworks").string(), a.app + "/Contents/Frameworks");
  EXPECT_EQ(readOr(b + "/Contents/Resources/app-path"), a.app + "\n");
  // The launcher text written by StagedApp, "launcher program bytes", is 22 bytes long, so the
  // stamp ends in L22.
  EXPECT_EQ(readOr(b + "/Contents/built-from"), expectedStamp(a.client, 22));
  // The text is compared byte for byte. The PC's name appears in capitals where people see it and
  // in lower case in the identifier, though the test passed "pc1".
  EXPECT_EQ(
      readOr(b + "/Contents/Info.plist"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>CFBundleName</key><string>PC1</string>\n"
      "  <key>CFBundleDisplayName</key><string>PC1</string>\n"
      "  <key>CFBundleIdentifier</key><string>com.example.family.link.desktop.pc1</string>\n"
      "  <key>CFBundleExecutable</key><string>launcher</string>\n"
      "  <key>CFBundlePackageType</key><string>APPL</string>\n"
      "  <key>CFBundleIconFile</key><string>desk</string>\n"
      "  <key>LSMinimumSystemVersion</key><string>13.0</string>\n"
      "  <key>NSHighResolutionCapable</key><true/>\n"
      "  <key>NSMicrophoneUsageDescription</key><string>The Windows desktop uses your microphone when you "
      "dictate on the PC.</string>\n"
      "</dict>\n"
      "</plist>\n");
  // Nothing of the build is left beside the bundle.
  EXPECT_EQ(tree(a.opts.desktops), [&] {
    // The expected listing is made from the bundle's own tree with its folder name in front, so a
    // difference can only come from something lying next to the bundle.
    std::set<std::string> t{"TavrixLink PC1.app"};
    for (auto& p : tree(b)) t.insert("TavrixLink PC1.app/" + p);
    return t;
  }());
}

TEST(DesktopBundle, StampFollowsTheExample) {
  // The parts are the client's size, its modification time in seconds and the launcher's size
  // after an L. A launcher size of 0 leaves the last part out, so gaining or losing a launcher
  // changes the stamp too.
  EXPECT_EQ(bundleStamp(73400320, 1765432100, 2512344), "73400320 1765432100 L2512344");
  EXPECT_EQ(bundleStamp(73400320, 1765432100, 0), "73400320 1765432100");
}

TEST(DesktopBundle, IconIsBadgedAt1024WithTheIconSetInside) {
  StagedApp a;
  ASSERT_FALSE(desktopBundle(a.client, "pc1", a.opts).error);
  const std::string png = a.bundle() + "/Contents/Resources/desk.png";
  // The staged icon set holds nothing larger than 256 pixels, so the picture has to be scaled up
  // to reach 1024.
  EXPECT_EQ(pngSize(readOr(png)), (std::pair{1024, 1024}));
  auto near = [](Pixel p, int r, int g, int b) {
    // A difference of 2 per channel allows for rounding in the scaling and drawing. The alpha test
    // is what rejects an unreadable picture: its -1 values would pass as near to 0, but its alpha
    // is not 255.
    return std::abs(p.r - r) <= 2 && std::abs(p.g - g) <= 2 && std::abs(p.b - b) <= 2 && p.a == 255;
  };
  // The app icon fills the square; the badge sits in the lower-right corner.
  EXPECT_TRUE(near(pixelAt(png, 100, 100), 0, 0, 255));
  // This point is about 262 pixels from the centre on both axes, so about 371 away. The outline
  // ends at 256 + 15.36 = 271.36, and the app icon must show here.
  EXPECT_TRUE(near(pixelAt(png, 1010, 1010), 0, 0, 255));  // outside the circle, in its corner
  // Badge fill inside the circle, clear of the letter: centre (747.5, 747.5), radius 256.
  EXPECT_TRUE(near(pixelAt(png, 747, 747 + 200), 0xFF, 0x9A, 0x4D));
  // At 200 pixels from the centre the point is still inside the outline, whose inner edge lies at
  // 256 - 15.36 = 240.64.
  EXPECT_TRUE(near(pixelAt(png, 747 - 200, 747), 0xFF, 0x9A, 0x4D));
  // The outline, 30.72 pixels wide, on the circle's edge.
  EXPECT_TRUE(near(pixelAt(png, 747, 747 - 256), 0x0B, 0x0F, 0x0C));
  // A distance of 256 is the middle of the ring, with about 15 pixels of outline on either side,
  // so softened edges do not disturb the reading.
  EXPECT_TRUE(near(pixelAt(png, 747 + 256, 747), 0x0B, 0x0F, 0x0C));
  // The letter P in the badge's middle band is drawn in the outline colour somewhere.
  int dark = 0;
  // The scan stays within 93 pixels of the centre, well inside the ring, so a dark pixel found
  // here belongs to the letter and not to the outline.
  for (int x = 660; x < 840; ++x)
    if (near(pixelAt(png, x, 747), 0x0B, 0x0F, 0x0C)) ++dark;
  EXPECT_GT(dark, 10);

  auto file = files::read(a.bundle() + "/Contents/Resources/desk.icns");
  ASSERT_TRUE(file);
  auto elements = icns::read(*file);
  ASSERT_TRUE(elements);
  std::vector<std::string> types;
  int largest = 0;
  for (auto& e : *elements) {
    types.push_back(e.type);
    // Each element's data is read as a PNG, so the size comes from the picture itself and not from
    // its type code.
    largest = std::max(largest, pngSize(e.data).first);
  }
  // A vector is compared, so the order of the elements counts as well. The two checks by index
  // below rely on it.
  EXPECT_EQ(types,
            (std::vector<std::string>{"icp4", "ic11", "icp5", "ic12", "ic07", "ic13", "ic08", "ic14", "ic09", "ic10"}));
  EXPECT_EQ(largest, 1024);
  EXPECT_EQ(pngSize((*elements)[0].data), (std::pair{16, 16}));
  EXPECT_EQ(pngSize((*elements)[1].data), (std::pair{32, 32}));
}

TEST(DesktopBundle, AnUnchangedClientKeepsTheBundleAndAChangedOneRebuildsIt) {
  StagedApp a;
  ASSERT_FALSE(desktopBundle(a.client, "pc1", a.opts).error);
  const std::string b = a.bundle();
  // The marker is a file the build does not make. While it is there the bundle was left alone, and
  // once it is gone the bundle was built from scratch.
  ASSERT_TRUE(files::write(b + "/Contents/Resources/by-hand", "x"));
  struct stat before {};
  ::stat((b + "/Contents/MacOS/sdl-freerdp").c_str(), &before);

  BundleAnswer again = desktopBundle(a.client, "pc1", a.opts);
  ASSERT_FALSE(again.error);
  EXPECT_TRUE(files::exists(b + "/Contents/Resources/by-hand"));
  struct stat after {};
  ::stat((b + "/Contents/MacOS/sdl-freerdp").c_str(), &after);
  // The same inode shows that the client's copy was not replaced by an equal one, which a
  // comparison of the bytes could not tell.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A new launcher (an update of the app) rebuilds from scratch.
  ASSERT_TRUE(files::write(a.launcher, "a newer launcher, longer", 0755));
  ASSERT_FALSE(desktopBundle(a.client, "pc1", a.opts).error);
  EXPECT_FALSE(files::exists(b + "/Contents/Resources/by-hand"));
  EXPECT_EQ(readOr(b + "/Contents/MacOS/launcher"), "a newer launcher, longer");
  // The new launcher text is 24 bytes against 22 before. The client is unchanged, so the stamp
  // differs in its L part alone.
  EXPECT_EQ(readOr(b + "/Contents/built-from"), expectedStamp(a.client, 24));

  // So does a client of another size.
  ASSERT_TRUE(files::write(b + "/Contents/Resources/by-hand", "x"));
  ASSERT_TRUE(files::write(a.client, "#!/bin/sh\necho another client\n", 0755));
  // Without this the client would count as just written and be refused. Both versions are dated
  // about an hour back, so the size, now 30 bytes instead of 22, is what surely changes the stamp.
  settle(a.client);
  ASSERT_FALSE(desktopBundle(a.client, "pc1", a.opts).error);
  EXPECT_FALSE(files::exists(b + "/Contents/Resources/by-hand"));
  EXPECT_EQ(readOr(b + "/Contents/MacOS/sdl-freerdp"), "#!/bin/sh\necho another client\n");

  // A build that did not finish has no stamp and is made again.
  ::unlink((b + "/Contents/built-from").c_str());
  // Client and launcher are as they were at the last build, so the missing stamp is the one reason
  // left for a rebuild.
  ASSERT_TRUE(files::write(b + "/Contents/Resources/by-hand", "x"));
  ASSERT_FALSE(desktopBundle(a.client, "pc1", a.opts).error);
  EXPECT_FALSE(files::exists(b + "/Contents/Resources/by-hand"));
}

TEST(DesktopBundle, ClientOutsideAnAppGetsNoLauncherNoAppPathAndABadgeAlone) {
  TempDir dir;
  ASSERT_TRUE(files::makeDirs(dir / "bin", 0755));
  ASSERT_TRUE(files::write(dir / "bin/sdl-freerdp", "client", 0755));
  // The waiting rule applies to a client outside an app as well, so this one is aged like the
  // staged one.
  settle(dir / "bin/sdl-freerdp");
  BundleOptions opts{dir / "Desktops", dir / "applications", "com.example.family"};
  BundleAnswer got = desktopBundle(dir / "bin/sdl-freerdp", "pc1", opts);
  ASSERT_FALSE(got.error) << got.error->text();
  const std::string b = opts.desktops + "/TavrixLink PC1.app";
  EXPECT_FALSE(files::exists(b + "/Contents/MacOS/launcher"));
  EXPECT_FALSE(files::exists(b + "/Contents/Resources/app-path"));
  // With no launcher to start, the property list names the client's copy as the program.
  EXPECT_NE(readOr(b + "/Contents/Info.plist").find("<key>CFBundleExecutable</key><string>sdl-freerdp</string>"),
            std::string::npos);
  EXPECT_EQ(readOr(b + "/Contents/built-from").find(" L"), std::string::npos);
  // The same point is blue in the staged app's icon. Here no app icon lies under the badge, so the
  // picture is fully transparent there.
  EXPECT_EQ(pixelAt(b + "/Contents/Resources/desk.png", 100, 100).a, 0);
  // Without a launcher the shell gets no entry that could start nothing.
  EXPECT_FALSE(files::exists(desktopEntryPath(opts.applications, "pc1")));
}

TEST(DesktopBundle, MixedCaseNameMakesTheUpperCaseBundleAndLowerCaseIdentifier) {
  StagedApp a;
  BundleAnswer got = desktopBundle(a.client, "Pc1", a.opts);
  ASSERT_FALSE(got.error);
  // The letter case of the given name does not matter for the path: "Pc1" leads to the same bundle
  // folder as "pc1".
  EXPECT_EQ(got.program, a.bundle() + "/Contents/MacOS/sdl-freerdp");
  EXPECT_NE(readOr(a.bundle() + "/Contents/Info.plist").find("<string>com.example.family.link.desktop.pc1</string>"),
            std::string::npos);
}

TEST(DesktopBundle, UnusableNamesMakeAndRemoveNothing) {
  StagedApp a;
  // These two folders stand where a name with path parts might lead, beside and inside the
  // bundles' folder. The listing below shows that they survive and gain no neighbour.
  ASSERT_TRUE(files::makeDirs(a.dir / "support/x", 0755));
  ASSERT_TRUE(files::makeDirs(a.opts.desktops + "/keep", 0755));
  // The list covers path parts, dots, spaces, quotes, a line break, characters special to a shell
  // or a desktop entry, a letter outside ASCII and a name of 64 letters.
  for (const std::string& name : std::vector<std::string>{"../x", "a/b", "pc.1", "..", ".", "pc 1", "pc\"1", "pc'1",
                                                          "pé", "pc\n1", "pc$1", "pc%1", std::string(64, 'a')}) {
    BundleAnswer got = desktopBundle(a.client, name, a.opts);
    ASSERT_TRUE(got.error) << name;
    EXPECT_NE(got.error->text().find("not usable for a bundle"), std::string::npos);
    // Even with an error the answer names a program to start, the client at its own path.
    EXPECT_EQ(got.program, a.client);
  }
  EXPECT_EQ(tree(a.dir / "support"), (std::set<std::string>{"x", "Desktops", "Desktops/keep"}));
  EXPECT_FALSE(files::exists(a.opts.applications));

  // No name at all is not an error: the client is used where it is, without a bundle.
  BundleAnswer none = desktopBundle(a.client, "", a.opts);
  EXPECT_FALSE(none.error);
  EXPECT_EQ(none.program, a.client);
}

// A client that is missing, or was written moments ago and may still be changing, is not copied:
// the answer is the client's own path and the error, and no bundle is made.
TEST(DesktopBundle, AClientThatCannotBeCopiedAnswersItsPathAndTheError) {
  struct Case {
    const char* what;
    std::function<void(const std::string& client)> make;
  } cases[] = {
      {"missing", [](const std::string& client) { ::unlink(client.c_str()); }},
      {"written moments ago",
       [](const std::string& client) { ASSERT_TRUE(files::write(client, "#!/bin/sh\necho fresh\n", 0755)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StagedApp a;
    // The change comes after StagedApp has aged the client, so it undoes just that one condition
    // and the rest of the app stays usable.
    c.make(a.client);
    BundleAnswer got = desktopBundle(a.client, "pc1", a.opts);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.program, a.client);
    EXPECT_FALSE(files::exists(a.bundle()));
  }
}

TEST(DesktopBundle, FailedRebuildKeepsTheLastGoodBundle) {
  StagedApp a;
  ASSERT_FALSE(desktopBundle(a.client, "pc1", a.opts).error);
  // The launcher's new size makes the stamp out of date. The chmod below changes neither size nor
  // modification time, so without this line the bundle would count as current and no copy would be
  // tried.
  ASSERT_TRUE(files::write(a.launcher, "changed launcher", 0755));
  // The client becomes unreadable: the rebuild fails and the old bundle and entry still work.
  ::chmod(a.client.c_str(), 0);
  // Permission bits do not stop root, so the failure cannot be produced there and the test is
  // skipped.
  if (::access(a.client.c_str(), R_OK) == 0) GTEST_SKIP() << "root reads any file";
  BundleAnswer got = desktopBundle(a.client, "pc1", a.opts);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.program, a.client);
  // The old launcher text shows that the failed build did not replace the finished bundle,
  // although the answer points at the client.
  EXPECT_EQ(readOr(a.bundle() + "/Contents/MacOS/launcher"), "launcher program bytes");
}

TEST(DesktopBundle, AClientRewrittenDuringTheCopyNeverLeavesAHalfCopy) {
  StagedApp a;
  // Both versions are 4 << 20 = 4194304 bytes, so their size cannot tell them apart, and they are
  // large enough for a copy to overlap a rewrite.
  const std::string A(4 << 20, 'a'), B(4 << 20, 'b');
  ASSERT_TRUE(files::write(a.client, A, 0755));
  std::atomic<bool> stop{false};
  // Rewrites the client in place, as a careless copy over the installed app would.
  std::jthread writer([&] {
    bool flip = false;
    while (!stop) {
      (void)files::write(a.client, flip ? A : B, 0755);
      flip = !flip;
    }
  });
  int made = 0, refused = 0;
  // The stamp is removed in each round, so a bundle made earlier cannot count as current and the
  // client has to be copied again.
  for (int i = 0; i < 40; ++i) {
    ::unlink((a.bundle() + "/Contents/built-from").c_str());
    BundleAnswer got = desktopBundle(a.client, "pc1", a.opts);
    // A refusal is a proper outcome while the client keeps changing. How many rounds succeed
    // depends on timing, so the test sets no minimum for either result.
    if (got.error) {
      ++refused;
      EXPECT_EQ(got.program, a.client);
      continue;
    }
    ++made;
    // This reads the copy inside the bundle, which the writer does not touch, so a mixture found
    // here was made by the copying.
    std::string copy = readOr(got.program);
    EXPECT_TRUE(copy == A || copy == B) << "a copy of " << copy.size() << " bytes mixes two clients";
  }
  // The writer watches this flag and not the jthread's own stop request, so the flag has to be set
  // before the join or the join would never return.
  stop = true;
  writer.join();
  EXPECT_FALSE(files::exists(a.opts.desktops + "/.TavrixLink PC1.app.part"));
  EXPECT_EQ(made + refused, 40);

  // Once the client has settled, the next start copies it whole.
  settle(a.client);
  // Either version may have been written last. The text is read after the writer has ended, so it
  // can no longer change.
  const std::string last = readOr(a.client);
  ::unlink((a.bundle() + "/Contents/built-from").c_str());
  BundleAnswer got = desktopBundle(a.client, "pc1", a.opts);
  ASSERT_FALSE(got.error) << got.error->text();
  EXPECT_EQ(readOr(got.program), last);
}

TEST(DesktopEntry, ValidatesAndStartsTheBundlesLauncher) {
  StagedApp a;
  ASSERT_FALSE(desktopBundle(a.client, "pc1", a.opts).error);
  const std::string entry = desktopEntryPath(a.opts.applications, "pc1");
  EXPECT_EQ(entry, a.opts.applications + "/tavrixlink-pc1.desktop");
  const std::string text = readOr(entry);
  EXPECT_NE(text.find("Name=TavrixLink PC1\n"), std::string::npos);
  // The path holds the space of "TavrixLink PC1.app", so it must stand in quotes to remain one
  // argument.
  EXPECT_NE(text.find("Exec=\"" + a.bundle() + "/Contents/MacOS/launcher\"\n"), std::string::npos);
  EXPECT_NE(text.find("Icon=" + a.bundle() + "/Contents/Resources/desk.png\n"), std::string::npos);
  EXPECT_NE(text.find("StartupWMClass=tavrixlink-pc1\n"), std::string::npos);
  // The check runs the desktop-file-validate program, which has to be installed on the machine
  // that runs the test.
  auto run = process::run({.argv = {"desktop-file-validate", entry}});
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_TRUE(run->status.success()) << run->out << run->err;
  // The validator can print remarks and still exit with success, so its output must be empty too.
  EXPECT_EQ(run->out + run->err, "");
}

TEST(DesktopEntry, PathsWithShellCharactersStayOneQuotedArgument) {
  TempDir dir;
  // A support folder whose path holds what a shell or the entry's own escapes would misread.
  const std::string odd = dir / "a b\"c$d`e\\f%g'h;i";
  const std::string bundle = odd + "/Desktops/TavrixLink PC1.app";
  ASSERT_TRUE(files::makeDirs(bundle + "/Contents/MacOS", 0755));
  ASSERT_TRUE(files::write(bundle + "/Contents/MacOS/launcher", "#!/bin/sh\n", 0755));
  // Each of the two layers of escaping doubles a backslash, so the single one in this path stands
  // as four in the written entry.
  ASSERT_TRUE(writeDesktopEntry(dir / "applications", "pc1", bundle));
  const std::string entry = desktopEntryPath(dir / "applications", "pc1");
  auto run = process::run({.argv = {"desktop-file-validate", entry}});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->status.success()) << run->out << run->err;
  EXPECT_EQ(run->out + run->err, "");
  // The entry's string escape first, then the Exec quoting: \\ for \, \\" for ", \\$, \\`; %% for %.
  EXPECT_NE(readOr(entry).find("Exec=\"" + dir.path +
                               "/a b\\\\\"c\\\\$d\\\\`e\\\\\\\\f%%g'h;i/Desktops/TavrixLink PC1.app"
                               "/Contents/MacOS/launcher\"\n"),
            std::string::npos)
      << readOr(entry);

  // A line break would end the Exec line early, and the byte 0xff cannot occur in UTF-8. Such a
  // path is refused and not escaped.
  EXPECT_FALSE(execArgument("a\nb"));
  EXPECT_FALSE(execArgument("a\tb"));
  EXPECT_FALSE(execArgument("a\xff"));
  // The whole entry fails when its path or its name cannot be written, so no text with a broken
  // line comes out.
  EXPECT_FALSE(desktopEntryText("pc1", dir / "x\ny").ok());
  EXPECT_FALSE(desktopEntryText("../pc1", bundle).ok());
}

}  // namespace
}  // namespace tvx::app
