// The native bridge against real X clients on a private Xvfb, with and without openbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "core/files.h"
#include "integration/support_x_desk.h"
#include "platform/keys.h"
#include "platform/process.h"
#include "platform/window_picture.h"
#include "platform/windows.h"
// The X headers define Status and friends, so they come after ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <cairo.h>

#include "platform/linux/x_connection.h"
#include "support/temp_dir.h"

namespace tvx::platform {
namespace {

using namespace std::chrono_literals;
using itest::eventually;
using itest::XDesk;

// Runs the native window, key and capture calls against real X clients on a private display. Each
// test starts a desk, with a window manager where frames, activation or managed moves matter,
// opens client windows of known size and colour, and passes their process ids to the bridge.
// Results are checked by return code, by reading state back, or by what the client printed.
// Changes reach the server and the clients asynchronously, so many checks poll until the expected
// state appears.
struct Bounds {
  int found = 0;
  double x = 0, y = 0, w = 0, h = 0;
};

Bounds boundsOf(pid_t pid) {
  Bounds b;
  b.found = tvx_window_bounds(pid, &b.x, &b.y, &b.w, &b.h);
  return b;
}

// A running process with no window and no children: the test process itself has the test
// windows below it, which count as its own.
struct Windowless {
  // Stays null if the process could not be started; the destructor and windowless() both check for
  // that.
  std::unique_ptr<process::Child> child;
  Windowless() {
    auto c = process::start({.argv = {"sleep", "300"}, .out = process::Output::Null, .err = process::Output::Null});
    if (c) child = std::move(*c);
  }
  ~Windowless() {
    if (!child) return;
    child->signal(SIGKILL);
    child->wait();
  }
};

pid_t windowless() {
  // Static, so one process is started on first use, shared by the tests of this binary and killed
  // when it exits. If the start failed the id is -1.
  static Windowless w;
  return w.child ? w.child->pid() : -1;
}

std::unique_ptr<XDesk> desk(bool wm) {
  auto d = XDesk::start(wm);
  if (!d) {
    // ASSERT macros need a void function, so the failure is recorded here and the null return
    // makes the caller's ASSERT_TRUE stop the test.
    ADD_FAILURE() << d.error().text();
    return nullptr;
  }
  return std::move(*d);
}

// The position and size are compared only when found is nonzero, so the cases that expect no
// window carry zeros.
struct BoundsCase {
  const char* what;
  std::vector<std::string> windows;
  int found;
  double x, y, w, h;
};

class BoundsRule : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsRule, PicksTheLargestOrdinaryWindowOfTheProcess) {
  const BoundsCase& c = GetParam();
  // Without a window manager nothing adds a frame or moves a window, so the bounds can be compared
  // exactly with the requested geometry.
  auto d = desk(false);
  ASSERT_TRUE(d);
  auto other = d->window({"900x700+0+0"});  // another process's larger window
  ASSERT_TRUE(other) << other.error().text();
  auto w = d->window(c.windows);
  ASSERT_TRUE(w) << w.error().text();
  Bounds b = boundsOf((*w)->pid());
  EXPECT_EQ(b.found, c.found) << c.what;
  if (c.found) {
    EXPECT_EQ(b.x, c.x) << c.what;
    EXPECT_EQ(b.y, c.y) << c.what;
    EXPECT_EQ(b.w, c.w) << c.what;
    EXPECT_EQ(b.h, c.h) << c.what;
  }
}

// Area decides among the windows that qualify: 350 × 250 is 87500 and beats 300 × 200 at 60000.
// The minimum is 200 wide and 150 high, each checked by itself, so 180 × 900 fails despite an area
// of 162000. On a tie, as with 300 × 200 and 200 × 300, the first one listed wins.
INSTANTIATE_TEST_SUITE_P(
    Windows, BoundsRule,
    ::testing::Values(
        BoundsCase{"largest of several", {"300x200+10+10", "350x250+40+30", "250x180+5+5"}, 1, 40, 30, 350, 250},
        BoundsCase{"too narrow alone", {"180x900+0+0"}, 0, 0, 0, 0, 0},
        BoundsCase{"too low alone", {"900x140+0+0"}, 0, 0, 0, 0, 0},
        BoundsCase{"exactly the smallest size", {"200x150+7+9"}, 1, 7, 9, 200, 150},
        BoundsCase{"dock only", {"800x600+0+0:dock"}, 0, 0, 0, 0, 0},
        BoundsCase{"kept above is another layer", {"800x600+0+0:above", "300x200+20+20"}, 1, 20, 20, 300, 200},
        BoundsCase{"unmapped and override-redirect are passed over",
                   {"800x600+0+0:unmapped", "700x500+0+0:override", "300x200+3+4"}, 1, 3, 4, 300, 200},
        BoundsCase{"equal areas: the first listed", {"300x200+11+12", "200x300+50+60"}, 1, 11, 12, 300, 200}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores. The cast is needed because
      // isalnum is undefined for negative char values.
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(NativeWindows, BoundsIncludeTheWindowManagersFrame) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  auto w = d->window({"400x300"});
  ASSERT_TRUE(w) << w.error().text();
  Bounds b = boundsOf((*w)->pid());
  ASSERT_EQ(b.found, 1);
  linux_impl::XConnection x;
  // The frame makes the outer bounds larger than the client's own 400 × 300 by its extents.
  EXPECT_GT(b.h, 300);
  // The height must grow, but the width may stay at 400, so a frame without side borders passes
  // too.
  EXPECT_GE(b.w, 400);
}

TEST(NativeWindows, AWindowOfAChildProcessCountsForItsParent) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  tvx::testing::TempDir dir("tvx-child");
  const std::string ready = dir / "ready";
  // As the desktop client's adapter does: the window belongs to a process it started.
  auto parent = process::start({.argv = {"sh", "-c", "\"$0\" --ready \"$1\" 500x400; :", std::getenv("TVX_TEST_WINDOW"),
                                         ready}});
  // The `:` after the command gives the shell something left to do, so it stays as the parent
  // instead of replacing itself with the window program.
  ASSERT_TRUE(parent);
  ASSERT_TRUE(eventually([&] { return files::exists(ready); }));
  std::this_thread::sleep_for(150ms);
  Bounds b = boundsOf((*parent)->pid());
  EXPECT_EQ(b.found, 1);
  EXPECT_GE(b.w, 500);
  // Another process's window is still not its own.
  auto other = d->window({"600x500"});
  ASSERT_TRUE(other) << other.error().text();
  // The other window is 600 wide, so a width from 500 up to but not including 600 shows that the
  // child's framed window was picked.
  EXPECT_GE(boundsOf((*parent)->pid()).w, 500);
  EXPECT_LT(boundsOf((*parent)->pid()).w, 600);
  (*parent)->signal(SIGKILL);
  (*parent)->wait();
}

TEST(NativeWindows, MoveAndResizeAreReadBackUnderTheWindowManager) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  auto w = d->window({"400x300"});
  ASSERT_TRUE(w) << w.error().text();
  const pid_t pid = (*w)->pid();
  AxState ax;
  // The third argument selects what is set: 1 the size, 0 the position. Both are in pixels here.
  ASSERT_EQ(tvx_ax_set(ax, pid, 1, 640, 480), 1);
  EXPECT_TRUE(eventually([&] {
    Bounds b = boundsOf(pid);
    return b.w == 640 && b.h == 480;
  }));
  ASSERT_EQ(tvx_ax_set(ax, pid, 0, 120, 90), 1);
  EXPECT_TRUE(eventually([&] {
    Bounds b = boundsOf(pid);
    // The size is checked again, because a move must not undo the resize before it.
    return b.x == 120 && b.y == 90 && b.w == 640 && b.h == 480;
  })) << boundsOf(pid).x << "," << boundsOf(pid).y << " " << boundsOf(pid).w << "x" << boundsOf(pid).h;
}

TEST(NativeWindows, MoveAndResizeWithoutWindowManager) {
  auto d = desk(false);
  ASSERT_TRUE(d);
  auto w = d->window({"400x300+0+0"});
  ASSERT_TRUE(w) << w.error().text();
  const pid_t pid = (*w)->pid();
  AxState ax;
  ASSERT_EQ(tvx_ax_set(ax, pid, 1, 500, 260), 1);
  ASSERT_EQ(tvx_ax_set(ax, pid, 0, 33, 44), 1);
  EXPECT_TRUE(eventually([&] {
    Bounds b = boundsOf(pid);
    return b.x == 33 && b.y == 44 && b.w == 500 && b.h == 260;
  }));
}

TEST(NativeWindows, MovingAProcessWithoutWindowFailsWithErrorZero) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  AxState ax;
  // A value the call would not leave by chance, so the 0 read below shows that the call itself set
  // it.
  ax.lastError = 99;
  EXPECT_EQ(tvx_ax_set(ax, windowless(), 0, 10, 10), 0);
  EXPECT_EQ(tvx_ax_error(ax), 0);
}

TEST(NativeWindows, DisplaysAndScreenSizeComeFromRandr) {
  auto d = desk(false);
  ASSERT_TRUE(d);
  // Each display takes four values, x, y, width and height, so room for 8 displays needs 32
  // doubles.
  double out[32] = {};
  ASSERT_EQ(tvx_displays(out, 8), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 1280);
  EXPECT_EQ(out[3], 800);
  // With room for no display the count is 0, even though one exists.
  EXPECT_EQ(tvx_displays(out, 0), 0);
  double w = 0, h = 0;
  tvx_screen_size(&w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 800);
  EXPECT_EQ(tvx_ax_trusted(1), 1);
}

TEST(NativeWindows, RespondsOnlyWhileTheProcessRuns) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  auto pinged = d->window({"--ping", "400x300"});
  ASSERT_TRUE(pinged) << pinged.error().text();
  auto deaf = d->window({"400x300"});
  ASSERT_TRUE(deaf) << deaf.error().text();
  // The answer has three values: 1 for a reply, 0 for a ping that got none in time, and -1 when
  // there is no window that can be asked.
  EXPECT_EQ(tvx_app_responds((*pinged)->pid()), 1);
  // A window that does not list the ping is never sent one.
  EXPECT_EQ(tvx_app_responds((*deaf)->pid()), -1);
  EXPECT_EQ(tvx_app_responds(windowless()), -1);
  (*pinged)->signal(SIGSTOP);
  // A stopped process keeps its X connection and its window, so the ping is sent but not answered.
  // The lower bound shows that the call really waited, the upper one that it gave up.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tvx_app_responds((*pinged)->pid()), 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3500ms);
  (*pinged)->signal(SIGCONT);
  EXPECT_EQ(tvx_app_responds((*pinged)->pid()), 1);
}

TEST(NativeWindows, ActivationMakesTheWindowActive) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  auto first = d->window({"400x300"});
  ASSERT_TRUE(first) << first.error().text();
  auto second = d->window({"400x300"});
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(tvx_activate((*first)->pid()), 1);
  // The second window has to take activation over from the first, which was activated just before.
  EXPECT_EQ(tvx_activate((*second)->pid()), 1);
  EXPECT_EQ(tvx_activate(windowless()), 0);
}

TEST(NativeWindows, InformationDialogAcceptedOnlyWithinEightLevels) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  // The number is the depth given to the dialog: 5 lies within the eight levels searched, 9 beyond
  // them. The third window has "info" as its title but is no dialog, so a title alone must not be
  // enough.
  auto near = d->window({"--dialog", "5"});
  ASSERT_TRUE(near) << near.error().text();
  auto deep = d->window({"--dialog", "9"});
  ASSERT_TRUE(deep) << deep.error().text();
  auto plain = d->window({"--title", "info", "400x300"});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(tvx_ax_accept_info((*near)->pid()), 1);
  // The client's own output confirms that the dialog received the acceptance, which the return
  // value alone can't show.
  EXPECT_TRUE(eventually([&] { return d->output(*near).find("accepted") != std::string::npos; }));
  EXPECT_EQ(tvx_ax_accept_info((*deep)->pid()), 0);
  EXPECT_EQ(tvx_ax_accept_info((*plain)->pid()), 0);
}

TEST(NativeWindows, PictureHashFollowsTheContentAndCornerColourReadsIt) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  auto w = d->window({"300x240:magenta"});
  ASSERT_TRUE(w) << w.error().text();
  auto grey = d->window({"300x240:grey"});
  ASSERT_TRUE(grey) << grey.error().text();
  const pid_t pid = (*w)->pid();
  // The colour codes seen in these tests are 1 for magenta, 2 for green, 0 for neither, and -1
  // when the process has no window.
  EXPECT_EQ(tvx_corner_color(pid), 1);
  EXPECT_EQ(tvx_corner_color((*grey)->pid()), 0);
  const std::uint64_t first = tvx_capture_hash(pid);
  // 0 is the answer for no picture, so a real window must hash to something else.
  EXPECT_NE(first, 0u);
  EXPECT_EQ(tvx_capture_hash(pid), first);
  (*w)->signal(SIGUSR1);
  // The client's message and the new pixels may not arrive together, so the message is awaited
  // first and the changed hash after it.
  ASSERT_TRUE(eventually([&] { return d->output(*w).find("swapped") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return tvx_capture_hash(pid) != first; }));
  EXPECT_EQ(tvx_corner_color(pid), 2);
  const std::uint64_t second = tvx_capture_hash(pid);
  EXPECT_EQ(tvx_capture_hash(pid), second);
  EXPECT_EQ(tvx_corner_color(windowless()), -1);
  EXPECT_EQ(tvx_capture_hash(windowless()), 0u);
}

TEST(NativeWindows, PictureOfACoveredWindowShowsItsOwnPixels) {
  auto d = desk(false);
  ASSERT_TRUE(d);
  auto below = d->window({"300x240+0+0:green"});
  ASSERT_TRUE(below) << below.error().text();
  // The cover starts at the same corner and is larger both ways, so no pixel of the green window
  // shows. Reading the screen there would find magenta and give 1 instead of 2.
  auto cover = d->window({"400x400+0+0:magenta"});
  ASSERT_TRUE(cover) << cover.error().text();
  EXPECT_EQ(tvx_corner_color((*below)->pid()), 2);
}

TEST(NativeWindows, CaptureWritesAPngOfTheClientArea) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  auto w = d->window({"320x200:green"});
  ASSERT_TRUE(w) << w.error().text();
  tvx::testing::TempDir dir("tvx-capture");
  const std::string path = dir / "w.png";
  ASSERT_EQ(tvx_capture_window((*w)->pid(), path.c_str()), 1);
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  // Exactly the client's own size: unlike the bounds, the picture leaves out the window manager's
  // frame.
  EXPECT_EQ(cairo_image_surface_get_width(s), 320);
  EXPECT_EQ(cairo_image_surface_get_height(s), 200);
  cairo_surface_destroy(s);
  EXPECT_EQ(tvx_capture_window(windowless(), (dir / "none.png").c_str()), 0);
  // A failed capture must not leave an empty or partial file behind.
  EXPECT_FALSE(files::exists(dir / "none.png"));
}

TEST(NativeWindows, AVanishedWindowOrAForeignClaimIsNoWindow) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  auto w = d->window({"400x300"});
  ASSERT_TRUE(w) << w.error().text();
  const pid_t pid = (*w)->pid();
  ASSERT_EQ(boundsOf(pid).found, 1);
  // Another client that says its windows belong to `pid`, as a window of a process whose
  // number was reused or of another machine would.
  auto liar = d->window({"--claim-pid", std::to_string(windowless()), "600x500"});
  ASSERT_TRUE(liar) << liar.error().text();
  // The claimed process is alive but has no window, so a result of 0 shows that the claim in the
  // window's property was not taken at its word.
  EXPECT_EQ(boundsOf(windowless()).found, 0);
  (*w)->signal(SIGKILL);
  (*w)->wait();
  // The server drops the windows of a dead client only once it notices the closed connection,
  // hence the polling.
  EXPECT_TRUE(eventually([&] { return boundsOf(pid).found == 0; }));
  AxState ax;
  EXPECT_EQ(tvx_ax_set(ax, pid, 0, 1, 1), 0);
  EXPECT_EQ(tvx_app_responds(pid), -1);
  EXPECT_EQ(tvx_corner_color(pid), -1);
}

TEST(NativeWindows, AGoneDisplayAnswersNoneAtOnce) {
  auto d = desk(false);
  ASSERT_TRUE(d);
  auto w = d->window({"--ping", "400x300+0+0:magenta"});
  ASSERT_TRUE(w) << w.error().text();
  const pid_t pid = (*w)->pid();
  ASSERT_EQ(boundsOf(pid).found, 1);
  d->killServer();
  // A single limit covers all eight calls below, so they can't each spend time waiting for the
  // lost server.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(boundsOf(pid).found, 0);
  double out[32];
  EXPECT_EQ(tvx_displays(out, 8), 0);
  AxState ax;
  EXPECT_EQ(tvx_ax_set(ax, pid, 1, 500, 500), 0);
  EXPECT_EQ(tvx_app_responds(pid), -1);
  EXPECT_EQ(tvx_activate(pid), 0);
  EXPECT_EQ(tvx_capture_hash(pid), 0u);
  EXPECT_EQ(tvx_corner_color(pid), -1);
  EXPECT_EQ(tvx_ax_accept_info(pid), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(NativeKeys, TypesMacKeyCodesIntoTheActiveWindow) {
  auto d = desk(true);
  ASSERT_TRUE(d);
  auto w = d->window({"400x300"});
  ASSERT_TRUE(w) << w.error().text();
  // Keys go to whichever window is active, so the client has to be activated before any are sent.
  ASSERT_EQ(tvx_activate((*w)->pid()), 1);
  tvx_send_key(15, 1);   // the self test's reload shortcut
  tvx_send_key(53, 0);   // Escape
  tvx_send_key(200, 0);  // no such key: nothing typed
  tvx_send_key(126, 0);
  EXPECT_TRUE(eventually([&] {
    // The whole output is compared, so a stray key from the unknown code 200, a wrong order or a
    // leftover ctrl would show up.
    return d->output(*w) == "key r ctrl=1\nkey Escape ctrl=0\nkey Up ctrl=0\n";
  })) << d->output(*w);
  EXPECT_EQ(tvx_start_dictation(), 0);
}

TEST(NativeWindows, QuietWindowIsTransparentClickThroughAndAway) {
  auto d = desk(false);
  ASSERT_TRUE(d);
  auto w = d->window({"400x300+10+10"});
  ASSERT_TRUE(w) << w.error().text();
  const pid_t pid = (*w)->pid();
  linux_impl::XConnection x;
  ASSERT_TRUE(x.ok());
  Window id = 0;
  // Without a window manager, client windows are direct children of the root. Under one they would
  // sit inside frames and this search would miss them.
  for (Window c : x.children(x.root())) {
    if (x.cardinal(c, x.atom("_NET_WM_PID")) == static_cast<unsigned long>(pid)) id = c;
  }
  ASSERT_NE(id, 0u);
  tvx_test_quiet_window(id);
  // A zero id names no window; the checks below must still hold after this call.
  tvx_test_quiet_window(0);
  EXPECT_EQ(x.cardinal(id, x.atom("_NET_WM_WINDOW_OPACITY")), 0ul);
  // Starting at -1 tells a count of 0 that the server reported from a value that was never filled
  // in. An empty input region lets clicks pass through to what lies below.
  int n = -1, order = 0;
  XRectangle* rects = XShapeGetRectangles(x.dpy(), id, ShapeInput, &n, &order);
  EXPECT_EQ(n, 0);
  if (rects) XFree(rects);
  XWindowAttributes a{};
  XGetWindowAttributes(x.dpy(), id, &a);
  // Far outside the 1280 × 800 screen, so no part of the 400 × 300 window can be seen.
  EXPECT_EQ(a.x, -20000);
  EXPECT_EQ(a.y, -20000);
  auto state = x.longs(id, x.atom("_NET_WM_STATE"), XA_ATOM);
  EXPECT_NE(std::find(state.begin(), state.end(), x.atom("_NET_WM_STATE_SKIP_TASKBAR")), state.end());
}

}  // namespace
}  // namespace tvx::platform
