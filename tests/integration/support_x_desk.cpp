/*
 * Builds a private desktop in order: an X server, a scratch folder, then openbox if asked, and
 * goes on only once openbox has proved that it manages windows. Test windows are child processes
 * that report through files in the scratch folder: one whose existence says the window is up, one
 * that collects output. Teardown runs the other way, clients, window manager, server, so the
 * folder is removed after its writers have ended.
 */
#include "integration/support_x_desk.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/files.h"
#include "platform/linux/x_connection.h"

namespace tvx::itest {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& probe, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // A last look after the deadline catches a condition that came true during the final sleep, and
  // gives a probe one try even when seconds is zero.
  return probe();
}

namespace {

bool managesWindows() {
  platform::linux_impl::XConnection x;
  if (!x.ok()) return false;
  // A probe mapped too early stays unmanaged for good, so each try maps a new one.
  for (int attempt = 0; attempt < 40; ++attempt) {
    Window probe = XCreateSimpleWindow(x.dpy(), x.root(), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(x.dpy(), probe);
    x.sync();
    // The window manager lists the windows it manages in _NET_CLIENT_LIST on the root window.
    // Forty tries of 0.25 s give it about 10 s in all.
    bool managed = eventually([&] {
      auto list = x.longs(x.root(), x.atom("_NET_CLIENT_LIST"), XA_WINDOW);
      return std::find(list.begin(), list.end(), probe) != list.end();
    }, 0.25);
    XDestroyWindow(x.dpy(), probe);
    x.sync();
    if (managed) return true;
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<XDesk>> XDesk::start(bool windowManager) {
  std::unique_ptr<XDesk> d(new XDesk());
  auto display = VirtualDisplay::start();
  if (!display) return display.error();
  d->display_ = std::move(*display);
  d->name_ = d->display_->name();
  ::setenv("DISPLAY", d->name_.c_str(), 1);
  try {
    d->dirOwner_ = std::make_unique<testing::TempDir>("tvx-xdesk");
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  d->dir_ = d->dirOwner_->path;
  if (windowManager) {
    process::Launch l;
    l.argv = {"openbox", "--sm-disable"};
    l.env = {"DISPLAY=" + d->name_, "HOME=" + d->dir_};
    l.out = process::Output::File;
    // openbox stops managing windows when its output goes nowhere, so it gets a file.
    l.outFile = d->dir_ + "/openbox.log";
    l.errToOut = true;
    auto wm = process::start(l);
    if (!wm) return Error::wrap("start openbox", wm.error());
    d->wm_ = std::move(*wm);
    bool up = eventually([] {
      platform::linux_impl::XConnection x;
      return x.ok() && x.hasWindowManager();
    }, 10);
    if (!up) return Error("openbox did not start: " + files::read(d->dir_ + "/openbox.log").valueOr(""));
    // openbox announces itself before it manages windows, and a window mapped in between is
    // never managed; a probe window of ours shows when it does.
    if (!managesWindows()) return Error("openbox does not manage windows: " + files::read(d->dir_ + "/openbox.log").valueOr(""));
  }
  return d;
}

XDesk::~XDesk() {
  for (auto& c : clients_) {
    c->signal(SIGCONT);
    c->signal(SIGKILL);
    c->wait();
  }
  if (wm_) {
    wm_->signal(SIGTERM);
    if (!wm_->waitFor(3000ms)) {
      wm_->signal(SIGKILL);
      wm_->wait();
    }
  }
  display_.reset();
}

Result<process::Child*> XDesk::window(std::vector<std::string> args) {
  const char* exe = std::getenv("TVX_TEST_WINDOW");
  if (!exe) return Error("TVX_TEST_WINDOW is not set");
  // The count of clients so far numbers the files, so the first window uses ready-0 and out-0 and
  // the next ready-1 and out-1.
  const std::string n = std::to_string(clients_.size());
  const std::string ready = dir_ + "/ready-" + n;
  const std::string out = dir_ + "/out-" + n;
  process::Launch l;
  l.argv = {exe, "--ready", ready};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  l.out = process::Output::File;
  l.outFile = out;
  l.err = process::Output::Null;
  auto c = process::start(l);
  if (!c) return c.error();
  process::Child* raw = c->get();
  // The child is stored before the wait, so the destructor ends it even when its window does not
  // appear. clients_ and outFiles_ grow together, and output relies on equal indexes.
  clients_.push_back(std::move(*c));
  outFiles_.push_back(out);
  if (!eventually([&] { return files::exists(ready); }, 10)) {
    return Error("the test window did not appear; window manager: " + files::read(dir_ + "/openbox.log").valueOr(""));
  }
  // The window manager frames and places a window a moment after it is mapped.
  std::this_thread::sleep_for(wm_ ? 150ms : 20ms);
  return raw;
}

std::string XDesk::output(const process::Child* c) const {
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].get() == c) return files::read(outFiles_[i]).valueOr("");
  }
  return {};
}

// wm_ and clients_ are left alone, so a test can watch them lose the server; the destructor still
// reaps them, and its second reset does nothing.
void XDesk::killServer() { display_.reset(); }

}  // namespace tvx::itest
