/*
 * Brings up a private session bus and a keyring daemon on it, and takes both down again. The start
 * goes in steps that depend on each other: the bus prints its address into a file, the keyring is
 * launched with that address, and the bus is then asked until the default keyring answers as
 * unlocked. After that the address is put into this process's environment. Teardown runs the other
 * way round.
 */
#include "integration/support_keyring.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "core/text.h"

namespace tvx::itest {

using namespace std::chrono_literals;

namespace {

// Asking for a printed reply makes dbus-send wait for the answer, so its exit status tells whether
// the call worked.
Result<process::RunResult> busCall(const std::string& address, std::vector<std::string> args) {
  process::Launch l;
  l.argv = {"dbus-send", "--bus=" + address, "--print-reply"};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  l.out = process::Output::Capture;
  l.err = process::Output::Capture;
  return process::run(l, 10s);
}

}  // namespace

Result<std::unique_ptr<PrivateKeyring>> PrivateKeyring::start() {
  // From here on an early return destroys this object, and its destructor stops whichever of the
  // two daemons was already started.
  std::unique_ptr<PrivateKeyring> k(new PrivateKeyring);
  (void)files::makeDirs(k->dir_ / "data", 0700);
  (void)files::makeDirs(k->dir_ / "run", 0700);
  // No activation files: a service the test did not start must not appear on this bus.
  const std::string config = k->dir_ / "bus.conf";
  auto wrote = files::write(config,
                            "<busconfig><type>session</type><listen>unix:tmpdir=" + k->dir_.path +
                                "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                                "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
  if (!wrote.ok()) return wrote.error();
  process::Launch bus;
  bus.argv = {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"};
  bus.out = process::Output::File;
  bus.outFile = k->dir_ / "bus.address";
  bus.err = process::Output::Null;
  auto b = process::start(bus);
  if (!b) return Error::wrap("start dbus-daemon", b.error());
  k->bus_ = std::move(*b);
  // Waits up to 200 x 25 ms, about 5 seconds.
  for (int i = 0; i < 200 && k->address_.empty(); i++) {
    auto text = files::read(bus.outFile);
    // The newline shows that the whole address line is written; without this check a half-written
    // address could be taken.
    if (text && text->find('\n') != std::string::npos) k->address_ = trimSpace(*text);
    if (k->address_.empty()) std::this_thread::sleep_for(25ms);
  }
  if (k->address_.empty()) return Error("dbus-daemon did not tell its address");

  process::Launch gk;
  gk.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
  // With --unlock the daemon reads the password from standard input, so no prompt is needed.
  gk.input = "keyring-test-password";
  gk.env = {"DBUS_SESSION_BUS_ADDRESS=" + k->address_, "XDG_DATA_HOME=" + (k->dir_ / "data"),
            "XDG_RUNTIME_DIR=" + (k->dir_ / "run")};
  gk.out = process::Output::Null;
  gk.err = process::Output::File;
  gk.errFile = k->dir_ / "keyring.log";
  auto g = process::start(gk);
  if (!g) return Error::wrap("start gnome-keyring-daemon", g.error());
  k->keyring_ = std::move(*g);
  bool up = false;
  for (int i = 0; i < 200 && !up; i++) {
    // One property read covers three conditions: the service is on the bus, the default alias
    // exists, and it is unlocked. A call that fails during start-up counts as not ready yet.
    auto r = busCall(k->address_, {"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                                   "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Collection",
                                   "string:Locked"});
    up = r && r->status.success() && r->out.find("boolean false") != std::string::npos;
    if (!up) std::this_thread::sleep_for(50ms);
  }
  if (!up) return Error("gnome-keyring did not come up unlocked: " + files::read(gk.errFile).valueOr(""));
  // Set last, so a start that fails leaves the environment of the test process as it was.
  k->env_.emplace("DBUS_SESSION_BUS_ADDRESS", k->address_);
  return k;
}

Status PrivateKeyring::lock() {
  auto r = busCall(address_, {"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                              "org.freedesktop.Secret.Service.Lock",
                              "array:objpath:/org/freedesktop/secrets/aliases/default"});
  // Two kinds of failure: dbus-send could not be run, or it ran and the call was refused.
  if (!r) return r.error();
  if (!r->status.success()) return Error("lock: " + r->err);
  return {};
}

PrivateKeyring::~PrivateKeyring() {
  // The environment goes back first, so no new lookup in this process finds a bus that is shutting
  // down.
  env_.reset();
  // The keyring stops before the bus it is connected to. Either pointer is null when the start
  // failed early.
  for (auto* c : {keyring_.get(), bus_.get()}) {
    if (!c) continue;
    c->signal(SIGTERM);
    if (!c->waitFor(3000ms)) {
      c->signal(SIGKILL);
      c->wait();
    }
  }
}

}  // namespace tvx::itest
