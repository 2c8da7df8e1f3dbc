/*
 * Drives a WireGuard interface by running ip and wg as child processes and turning their exit
 * status and output into results. WgInterface::up finds or makes the interface and then configures
 * it; the peer methods change it by name, and dump reads its state back through parseDump. The
 * object remembers how the interface came about, because down undoes only what up made.
 */
#include "wg_interface.h"

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "linknet/coordination.h"
#include "linknet/socket.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
using tvx::Error;

// Runs one command for at most 20 seconds and returns its standard output. On a failing exit the
// error is the command's own message without its line end, or the exit status when it printed
// none.
tvx::Result<std::string> tool(std::vector<std::string> argv, std::string input = {}) {
  tvx::process::Launch l;
  l.argv = std::move(argv);
  if (!input.empty()) l.input = std::move(input);
  l.out = tvx::process::Output::Capture;
  l.err = tvx::process::Output::Capture;
  auto r = tvx::process::run(std::move(l), 20s);
  if (!r) return r.error();
  if (!r->status.success()) {
    std::string err = r->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    return Error(err.empty() ? r->status.text() : err);
  }
  return r->out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A failure of ip for another reason also counts as absent, and up then tries to make the
// interface.
bool interfaceExists(const std::string& name) {
  return tool({"ip", "link", "show", "dev", name}).ok();
}

}  // namespace

// Maps each peer's public key to what was last seen of it. Lines with an unexpected field count,
// an invalid key or unreadable numbers are skipped, so one bad line does not cost the others.
std::map<std::string, PeerSeen> parseDump(const std::string& text) {
  std::map<std::string, PeerSeen> out;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t start = 0;
    // Splits at each tab and keeps empty fields, so the positions used below do not shift.
    while (true) {
      auto tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // The interface's own line has four fields; a peer's has eight.
    if (first && f.size() == 4) {
      first = false;
      continue;
    }
    first = false;
    if (f.size() != 8 || !tvx::linknet::coord::validWireGuardKey(f[0])) continue;
    PeerSeen p;
    if (f[2] != "(none)") p.endpoint = f[2];
    try {
      p.latestHandshake = std::stoll(f[4]);
      p.rxBytes = std::stoull(f[5]);
    } catch (...) {
      continue;
    }
    // Stored after both numbers have parsed, so no half-filled peer gets out.
    out[f[0]] = p;
  }
  return out;
}

// An early error return destroys w, whose destructor calls down: an interface or process made so
// far is cleaned up. That needs o_ and kernel_ set before the steps that can fail.
tvx::Result<std::unique_ptr<WgInterface>> WgInterface::up(const InterfaceOptions& o) {
  auto w = std::unique_ptr<WgInterface>(new WgInterface);
  w->o_ = o;
  // An interface that already exists is configured and used, but neither kernel_ nor userspace_ is
  // set, so down leaves it in place.
  if (!interfaceExists(o.name)) {
    bool made = false;
    // "kernel" fails if ip cannot add the link, "wireguard-go" skips the attempt, and "auto" falls
    // back to the process.
    if (o.implementation != "wireguard-go") {
      made = tool({"ip", "link", "add", "dev", o.name, "type", "wireguard"}).ok();
      w->kernel_ = made;
      if (!made && o.implementation == "kernel") return Error("the kernel has no WireGuard for " + o.name);
    }
    if (!made) {
      // In the foreground and tied to the hub, so it ends with the hub however the hub ends.
      tvx::process::Launch l;
      l.argv = {"setpriv", "--pdeathsig", "TERM", "--", "wireguard-go", "-f", o.name};
      l.out = tvx::process::Output::AppendFile;
      l.outFile = o.logFile.empty() ? "/dev/null" : o.logFile;
      l.errToOut = true;
      auto child = tvx::process::start(l);
      if (!child) return Error::wrap("wireguard-go", child.error());
      w->userspace_ = std::move(*child);
      // The process needs a moment to create its interface: 200 rounds of 50 ms give it about ten
      // seconds, and its early end stops the wait.
      for (int i = 0; i < 200 && !interfaceExists(o.name); i++) {
        if (!w->userspace_->running()) return Error("wireguard-go ended; see " + l.outFile);
        std::this_thread::sleep_for(50ms);
      }
      if (!interfaceExists(o.name)) return Error("wireguard-go made no interface " + o.name);
    }
  }
  if (auto r = tool({"wg", "set", o.name, "listen-port", std::to_string(o.listenPort), "private-key", o.privateKeyFile});
      !r) {
    return Error::wrap("wg set", r.error());
  }
  // replace, unlike add, also succeeds when a reused interface already has the address.
  if (auto r = tool({"ip", "address", "replace", o.address, "dev", o.name}); !r) return Error::wrap("ip address", r.error());
  if (auto r = tool({"ip", "link", "set", "dev", o.name, "up"}); !r) return Error::wrap("ip link", r.error());
  return w;
}

WgInterface::~WgInterface() { down(); }

// Can be called again, as from the destructor after an explicit call, since both marks are
// cleared. The interface of wireguard-go goes with its process, so only a kernel link is deleted
// by name; a process still running five seconds after SIGTERM is killed.
void WgInterface::down() {
  if (userspace_) {
    userspace_->signal(SIGTERM);
    if (!userspace_->waitFor(5s)) {
      userspace_->signal(SIGKILL);
      userspace_->wait();
    }
    userspace_.reset();
  } else if (kernel_) {
    (void)tool({"ip", "link", "del", "dev", o_.name});
    kernel_ = false;
  }
}

tvx::Status WgInterface::setPeer(const std::string& publicKey, const std::string& allowedIP) {
  // A key is the one value from outside that reaches wg's arguments: only a real key gets there.
  if (!tvx::linknet::coord::validWireGuardKey(publicKey)) return Error("not a WireGuard key");
  // wg adds the peer if it is new; for a known one allowed-ips replaces the earlier list.
  auto r = tool({"wg", "set", o_.name, "peer", publicKey, "allowed-ips", allowedIP});
  if (!r) return Error::wrap("wg set peer", r.error());
  return {};
}

tvx::Status WgInterface::removePeer(const std::string& publicKey) {
  if (!tvx::linknet::coord::validWireGuardKey(publicKey)) return Error("not a WireGuard key");
  auto r = tool({"wg", "set", o_.name, "peer", publicKey, "remove"});
  if (!r) return Error::wrap("wg remove peer", r.error());
  return {};
}

// The peer should already be set: wg would add an unknown key as a peer without allowed addresses.
tvx::Status WgInterface::setEndpoint(const std::string& publicKey, const std::string& endpoint) {
  std::string host;
  int port = 0;
  if (!tvx::linknet::coord::validWireGuardKey(publicKey) || !tvx::linknet::splitHostPort(endpoint, host, port) ||
      port <= 0 || host.empty() || host[0] == '-') {
    return Error("not a peer's endpoint");
  }
  auto r = tool({"wg", "set", o_.name, "peer", publicKey, "endpoint", endpoint});
  if (!r) return Error::wrap("wg set endpoint", r.error());
  return {};
}

// A failed wg is an error, while an interface without peers gives an empty map.
tvx::Result<std::map<std::string, PeerSeen>> WgInterface::dump() {
  auto r = tool({"wg", "show", o_.name, "dump"});
  if (!r) return r.error();
  return parseDump(*r);
}

tvx::Result<std::string> generateKey() {
  auto r = tool({"wg", "genkey"});
  if (!r) return Error::wrap("wg genkey", r.error());
  // Without the line end wg prints, the key can be compared with those in a dump.
  return trimmed(*r);
}

tvx::Result<std::string> publicKeyOf(const std::string& privateKey) {
  auto r = tool({"wg", "pubkey"}, privateKey + "\n");
  if (!r) return Error::wrap("wg pubkey", r.error());
  return trimmed(*r);
}

}  // namespace hub
