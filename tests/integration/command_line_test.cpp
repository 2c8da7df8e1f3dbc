// The app's program as a user starts it: one-shot modes, the log files, a support folder that
// cannot be made.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/files.h"
#include "integration/support_display.h"
#include "linkauth/account.h"
#include "platform/process.h"
#include "support/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tvx::itest {
namespace {

// Starts the bundle's executable as a child process and judges it from outside: by its exit
// status, its output, the files and permissions it leaves, and the X window it shows. Each test
// has a home of its own, and launch() prepares the environment and a settings file inside it. The
// tests that open a window add DISPLAY themselves and discard the output. Where a support folder
// can be made, they poll app.log to learn how far the start has come, and they end the app by a
// signal or by closing its window.
std::string appBinary() { return std::string(std::getenv("TVX_BUNDLE")) + "/Contents/MacOS/TavrixLink"; }

struct TempHome {
  tvx::testing::TempDir folder{"tvx-cli"};
  // Initialised from folder, so folder has to stay declared first: members are initialised in the
  // order of their declaration.
  fs::path dir = folder.path;
};

// Writes settings.json anew on each call, so a test that wants other settings must write them
// after calling this. DISPLAY is not set here; a test that opens a window appends it.
process::Launch launch(const TempHome& h, std::vector<std::string> args) {
  process::Launch s;
  s.argv = {appBinary()};
  for (auto& a : args) s.argv.push_back(a);
  s.env = {"HOME=" + h.dir.string(), "XDG_DATA_HOME=" + (h.dir / "data").string(),
           "DBUS_SESSION_BUS_ADDRESS=disabled:", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
           // No service and no internet on loopback port 9: the app stays on its own pages.
           "TAVRIX_SETTINGS=" + (h.dir / "settings.json").string()};
  (void)files::write((h.dir / "settings.json").string(),
                     R"({"auth_service": "http://127.0.0.1:9", "config": "http://127.0.0.1:9\nk\npc\n",
                         "probe_endpoints": ["127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9"]})");
  return s;
}

TEST(CommandLineModes, VersionAndContractPrintOnlyTheirTextAndWriteNothing) {
  TempHome h;
  auto v = process::run(launch(h, {"--version"}), 20s);
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->status.success());
  EXPECT_EQ(v->out, "26.016\n");
  EXPECT_EQ(v->err, "");
  auto c = process::run(launch(h, {"--contract"}), 20s);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->status.success()) << c->err;
  // An ASSERT, because back() and the index size() - 2 below need a text of at least two
  // characters.
  ASSERT_GT(c->out.size(), 1000u);
  EXPECT_NE(c->out.find("\n\n\n"), std::string::npos) << "agreement and licence list joined";
  EXPECT_EQ(c->out.back(), '\n');
  EXPECT_NE(c->out[c->out.size() - 2], '\n') << "one newline at the end";
  EXPECT_FALSE(fs::exists(h.dir / "data")) << "one-shot modes leave the support folder alone";
}

// Both runs share one home. The first run's log is replaced by a known text, so finding exactly
// that text in app.prev.log proves that the second start moved the old file aside, and the message
// sought in app.log can only come from the second run.
TEST(CommandLineModes, EachStartKeepsTheLogOfTheRunBefore) {
  auto shared = sharedDisplay();
  ASSERT_TRUE(shared.ok()) << shared.error().text();
  std::string display = *shared;
  TempHome h;
  // Signed in, with no configuration: the flow logs why it cannot connect.
  linkauth::Account a;
  a.email = "anna@studio.test";
  a.session = "s";
  a.device = "d";
  ASSERT_TRUE(linkauth::save((h.dir / "data/Tavrix/account").string(), a).ok());
  for (int run = 1; run <= 2; run++) {
    process::Launch s = launch(h, {});
    (void)files::write((h.dir / "settings.json").string(), R"({"config": ""})");
    s.env.push_back("DISPLAY=" + display);
    s.out = s.err = process::Output::Null;
    auto child = process::start(s);
    ASSERT_TRUE(child.ok());
    fs::path log = h.dir / "data/Tavrix/app.log";
    // The flow logs its failure to reach the service within a few seconds.
    for (int i = 0; i < 200; i++) {
      // Until the app has made the file, the read fails and the loop sleeps again. It gives up
      // after 200 rounds of 50 ms, about 10 s; the checks after both runs then show what is
      // lacking.
      auto t = files::read(log.string());
      if (t && t->find("network: config: three lines are needed") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    (*child)->signal(SIGTERM);
    (*child)->wait();
    // Done only after wait() has returned, so the app can no longer write to the file.
    if (run == 1) (void)files::write(log.string(), "first run\n");
  }
  auto prev = files::read((h.dir / "data/Tavrix/app.prev.log").string());
  ASSERT_TRUE(prev.ok());
  EXPECT_EQ(*prev, "first run\n");
  auto cur = files::read((h.dir / "data/Tavrix/app.log").string());
  ASSERT_TRUE(cur.ok());
  EXPECT_NE(cur->find("network: config: three lines are needed"), std::string::npos) << *cur;
  // The mask drops the set-id and sticky bits and leaves the nine permission bits: 0700 is
  // expected for the folder and, below, 0600 for the log.
  EXPECT_EQ(fs::status(h.dir / "data/Tavrix").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(h.dir / "data/Tavrix/app.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(CommandLineModes, TheSupportFolderAndTheParentsItMakesAreTheOwnersOnly) {
  auto shared = sharedDisplay();
  ASSERT_TRUE(shared.ok()) << shared.error().text();
  TempHome h;
  process::Launch s = launch(h, {});
  for (auto& e : s.env) {
    // Replaced in place, so the variable stays in the list once. Neither deep nor deep/data exists
    // yet, which makes the app create three levels itself.
    if (e.rfind("XDG_DATA_HOME=", 0) == 0) e = "XDG_DATA_HOME=" + (h.dir / "deep/data").string();
  }
  s.env.push_back("DISPLAY=" + *shared);
  s.out = s.err = process::Output::Null;
  auto child = process::start(s);
  ASSERT_TRUE(child.ok());
  for (int i = 0; i < 200 && !files::exists((h.dir / "deep/data/Tavrix/app.log").string()); i++) {
    std::this_thread::sleep_for(50ms);
  }
  (*child)->signal(SIGTERM);
  (*child)->wait();
  // Asserted after the app has been stopped, so a missing log does not leave it running.
  ASSERT_TRUE(files::exists((h.dir / "deep/data/Tavrix/app.log").string()));
  for (const char* dir : {"deep", "deep/data", "deep/data/Tavrix"}) {
    EXPECT_EQ(fs::status(h.dir / dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  }
}

// Asks the window named `name` to close, as a window manager's close button does.
bool closeWindowNamed(const std::string& display, const std::string& name) {
  ::Display* d = XOpenDisplay(display.c_str());
  // No connection reads the same to the caller as no such window: false, and it may try again.
  if (!d) return false;
  // Other tests' windows come and go on the shared display while we walk the tree; Xlib's
  // default handler would end the test process on the first vanished one.
  auto previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  bool sent = false;
  // Walks the window tree depth first from the root. It is a std::function because the lambda has
  // to call itself, and it goes on after a match, so each viewable window of that name is asked.
  std::function<void(::Window)> visit = [&](::Window w) {
    char* title = nullptr;
    XWindowAttributes attrs{};
    if (XFetchName(d, w, &title) && title) {
      // The name alone is not enough: a window that is named but not yet on screen is passed over,
      // and the caller's next round finds it.
      if (name == title && XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        // A request and not a kill: WM_DELETE_WINDOW in the first word of a WM_PROTOCOLS message
        // leaves the closing to the app, which is the path under test.
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server delivers the event to the client that created the
        // window.
        XSendEvent(d, w, False, NoEventMask, &ev);
        sent = true;
      }
      XFree(title);
    }
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    // Fails for a window that vanished after its parent listed it; that branch is then skipped. A
    // list that does come back is ours to release with XFree.
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; i++) visit(children[i]);
      if (children) XFree(children);
    }
  };
  visit(DefaultRootWindow(d));
  // Sends what is queued and waits for the server to handle it, so late errors still meet the
  // quiet handler. That is why the previous handler is restored last.
  XSync(d, False);
  XCloseDisplay(d);
  XSetErrorHandler(previous);
  return sent;
}

TEST(CommandLineModes, ClosingTheWindowEndsTheAppWithStatusZero) {
  auto shared = sharedDisplay();
  ASSERT_TRUE(shared.ok()) << shared.error().text();
  TempHome h;
  process::Launch s = launch(h, {});
  s.env.push_back("DISPLAY=" + *shared);
  s.out = s.err = process::Output::Null;
  auto child = process::start(s);
  ASSERT_TRUE(child.ok());
  // The sign-in page shows once the flow runs; the window is up well before.
  for (int i = 0; i < 100 && !files::exists((h.dir / "data/Tavrix/app.log").string()); i++) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1500ms);
  bool asked = false;
  for (int i = 0; i < 50 && !asked; i++) {
    asked = closeWindowNamed(*shared, "TavrixLink");
    if (!asked) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(asked) << "no window named TavrixLink";
  auto st = (*child)->waitFor(10s);
  // Kills an app that is still there after 10 s before the ASSERT leaves the test.
  if (!st) (*child)->signal(SIGKILL);
  ASSERT_TRUE(st.has_value()) << "the app did not end when its window closed";
  EXPECT_TRUE(st->exited);
  EXPECT_EQ(st->code, 0);
}

TEST(CommandLineModes, AnUnusableSupportFolderLeavesTheAppRunning) {
  auto shared = sharedDisplay();
  ASSERT_TRUE(shared.ok()) << shared.error().text();
  TempHome h;
  process::Launch s = launch(h, {});
  // A plain file where the folder's parent should be: nothing can be made under it.
  (void)files::write((h.dir / "blocked").string(), "x");
  for (auto& e : s.env) {
    if (e.rfind("XDG_DATA_HOME=", 0) == 0) e = "XDG_DATA_HOME=" + (h.dir / "blocked").string();
  }
  s.env.push_back("DISPLAY=" + *shared);
  s.out = s.err = process::Output::Null;
  auto child = process::start(s);
  ASSERT_TRUE(child.ok());
  // An empty result means the process had not ended within 4 s, which is the success here.
  EXPECT_FALSE((*child)->waitFor(4s).has_value()) << "the app goes on without its folder";
  (*child)->signal(SIGTERM);
  (*child)->wait();
}

}  // namespace
}  // namespace tvx::itest
