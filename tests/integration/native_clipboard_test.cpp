// The clipboard against xclip as the other side, on a private Xvfb.
#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo.h>

#include <chrono>
#include <random>
#include <string>

#include "core/files.h"
#include "integration/support_x_desk.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tvx::platform {
namespace {

using namespace std::chrono_literals;
using itest::eventually;

// Tests saving, restoring, reading and publishing clipboard content through a real X selection,
// with xclip acting as the other program. The fixture starts a desk without a window manager, and
// each offer leaves one xclip process running as owner until another client takes the clipboard.
// Tests offer content, save it, let a new offer replace it, restore, and then paste through xclip,
// so a result is judged by what a separate client receives. Further tests use owners that never
// answer or stop midway, where the calls must end in bounded time.
class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = itest::XDesk::start(false);
    ASSERT_TRUE(d) << d.error().text();
    desk_ = std::move(*d);
  }
  void TearDown() override {
    // A foreground xclip may still own the clipboard and would outlive the test, so each is killed
    // and then reaped.
    for (auto& c : owners_) {
      c->signal(SIGKILL);
      c->wait();
    }
  }

  // xclip owning the clipboard with `bytes` as `type`, in the foreground so it is ours to end.
  void offer(const std::string& bytes, const std::string& type = "UTF8_STRING") {
    // The count of owners numbers the files, so an offer doesn't overwrite the file of an earlier
    // xclip still held here.
    const std::string file = dir_.path + "/offer-" + std::to_string(owners_.size());
    ASSERT_TRUE(files::write(file, bytes));
    auto c = process::start({.argv = {"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file},
                             .out = process::Output::Null,
                             .err = process::Output::Null});
    ASSERT_TRUE(c);
    owners_.push_back(std::move(*c));
    // Until xclip answers, the clipboard may still be the previous owner's, even with this type.
    ASSERT_TRUE(eventually([&] { return paste(type) == bytes; }, 10));
  }

  std::string paste(const std::string& type = "UTF8_STRING") {
    auto r = process::run({.argv = {"xclip", "-o", "-selection", "clipboard", "-t", type},
                           .err = process::Output::Null},
                          20s);
    // The marker keeps a failed paste apart from a successful one that returned no bytes.
    return r && r->status.success() ? r->out : std::string("<failed>");
  }

  std::string noisePng(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // The fixed seed gives the same pixels in each run. Noise barely compresses, so the PNG stays
    // near its raw size: 1700 × 1000 × 3 bytes is 5.1 million.
    std::mt19937 rng(7);
    auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
    // Cairo gives the stride in bytes; dividing by 4 turns it into 32-bit pixels, which is what
    // the row offset below counts in.
    const int stride = cairo_image_surface_get_stride(s) / 4;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) px[y * stride + x] = rng() & 0xffffff;
    }
    // Cairo has to be told that the pixels were written directly, or it may use stale content.
    cairo_surface_mark_dirty(s);
    const std::string path = dir_.path + "/noise-" + std::to_string(w) + ".png";
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    return path;
  }

  testing::TempDir dir_;
  std::unique_ptr<itest::XDesk> desk_;
  std::vector<std::unique_ptr<process::Child>> owners_;
  Clipboard clip_;
};

TEST_F(ClipboardTest, TextRoundTrip) {
  offer("hello clipboard");
  clip_.save();
  offer("something else");
  EXPECT_EQ(paste(), "something else");
  clip_.restore();
  EXPECT_EQ(paste(), "hello clipboard");
  // A restore does not use the snapshot up.
  offer("third");
  clip_.restore();
  EXPECT_EQ(paste(), "hello clipboard");
}

TEST_F(ClipboardTest, FiveMegabytePngRoundTripInPieces) {
  const std::string path = noisePng(1700, 1000);
  auto png = files::read(path);
  ASSERT_TRUE(png);
  // Guards the premise of the test: a picture that compressed well might fit in one transfer.
  ASSERT_GT(png->size(), 5u * 1000 * 1000);
  offer(*png, "image/png");
  clip_.save();
  offer("text in between");
  clip_.restore();
  EXPECT_EQ(clip_.types(), "image/png");
  const std::string back = paste("image/png");
  EXPECT_EQ(back.size(), png->size());
  EXPECT_TRUE(back == *png);
}

TEST_F(ClipboardTest, RestoreBeforeSaveTouchesNothingAndAnEmptySaveEmpties) {
  offer("kept");
  clip_.restore();
  EXPECT_EQ(paste(), "kept");

  Clipboard fresh;
  // With its owner dead, the X selection has no owner, so the clipboard becomes truly empty before
  // the save.
  for (auto& c : owners_) {
    c->signal(SIGKILL);
    c->wait();
  }
  // These children are already reaped, so TearDown must not signal and wait for them again.
  owners_.clear();
  ASSERT_TRUE(eventually([&] { return fresh.types().empty(); }));
  fresh.save();
  offer("later");
  // A saved empty clipboard differs from no save at all: this restore has to remove "later", while
  // the one above left "kept" alone.
  fresh.restore();
  EXPECT_TRUE(eventually([&] { return fresh.types().empty(); }));
}

TEST_F(ClipboardTest, PngWithTiffAndFileReferences) {
  const std::string path = noisePng(60, 40);
  ASSERT_EQ(tvx_clipboard_png_tiff(clip_, path.c_str()), 1);
  EXPECT_EQ(tvx_clipboard_types(clip_), "image/png,image/tiff");
  EXPECT_EQ(paste("image/png"), files::read(path).valueOr(""));
  const std::string tiff = paste("image/tiff");
  // A TIFF starts with its byte order: "II" for little-endian, "MM" for big-endian.
  EXPECT_TRUE(tiff.rfind("II*", 0) == 0 || tiff.rfind("MM", 0) == 0) << tiff.substr(0, 8);

  const std::string odd = dir_.path + "/a file #1.txt";
  ASSERT_TRUE(files::write(odd, "x"));
  ASSERT_EQ(tvx_clipboard_file(clip_, odd.c_str()), 1);
  // The space becomes %20 and the # becomes %23, which would otherwise start a fragment. The URI
  // list ends its line with CRLF; the GNOME form starts with the verb and has no final newline.
  EXPECT_EQ(paste("text/uri-list"), "file://" + dir_.path + "/a%20file%20%231.txt\r\n");
  EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\nfile://" + dir_.path + "/a%20file%20%231.txt");
  EXPECT_EQ(pasteboardTypeOf("image/png"), "public.png");
  EXPECT_EQ(pasteboardTypeOf("text/uri-list"), "public.file-url");
  EXPECT_EQ(pasteboardTypeOf("application/x-other"), "application/x-other");

  ASSERT_EQ(tvx_clipboard_image(clip_, path.c_str()), 1);
  EXPECT_EQ(clip_.types(), "image/png");
}

TEST_F(ClipboardTest, NotAPictureLeavesTheClipboardAlone) {
  offer("untouched");
  const std::string notImage = dir_.path + "/not.png";
  ASSERT_TRUE(files::write(notImage, "this is text"));
  EXPECT_EQ(tvx_clipboard_png_tiff(clip_, notImage.c_str()), 0);
  EXPECT_EQ(tvx_clipboard_image(clip_, notImage.c_str()), 0);
  EXPECT_EQ(tvx_clipboard_png_tiff(clip_, (dir_.path + "/missing.png").c_str()), 0);
  EXPECT_EQ(paste(), "untouched");
}

TEST_F(ClipboardTest, AnOwnerThatNeverAnswersOrStallsGivesNothingInTime) {
  auto silent = desk_->window({"--own-clipboard", "silent", "300x200+0+0"});
  ASSERT_TRUE(silent) << silent.error().text();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(clip_.types(), "");
  clip_.save();
  // One limit covers both calls, types and save.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);

  auto stall = desk_->window({"--own-clipboard", "stall", "300x200+0+0"});
  ASSERT_TRUE(stall) << stall.error().text();
  // Unlike the silent owner, this one does announce its type, so the read below gets past the type
  // list and fails on the data.
  ASSERT_TRUE(eventually([&] { return clip_.types() == "image/png"; }));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(clip_.read("image/png"), "");
  clip_.save();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  // The snapshot holds nothing of the broken transfer, so restoring leaves an empty clipboard.
  clip_.restore();
  EXPECT_TRUE(eventually([&] { return clip_.types().empty(); }));
}

}  // namespace
}  // namespace tvx::platform
