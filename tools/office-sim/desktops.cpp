// Real Windows desktops for the office PCs whose description carries a Windows account:
//   "windows": {"user": "anna", "password": "...", "screen": "1024x640"}
// Each such PC gets a virtual display of its own with something live on it (a coloured
// background and a terminal showing the PC's name and the time) and an RDP server on that
// display, freerdp-shadow-cli with NLA against a SAM file made by winpr-hash. The PC's desktop
// port 3389 then relays to that server, so the app reaches it through the PC's address, and
// an offline PC refuses it like every other port.
//
// On each such display a watcher stands in for the program on the Windows side that tells what
// the clipboard holds: it keeps "<name>.clipcheck" saying " IMAGE " or "NOIMAGE". A script
// "vm-tool" stands in for the virtual-machine tool that reads and clears that file; the settings
// name it with the PC ("vm_pc" of the description, else the first PC with a Windows account).
//
// Ready file: "desktops": [{"name", "display", "server"}].
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/files.h"
#include "linknet/socket.h"
#include "office.h"
#include "platform/process.h"

namespace office {
namespace {

using namespace std::chrono_literals;

// Every helper dies with the office, however the office ends.
tvx::process::Launch tied(std::vector<std::string> argv, const std::string& display, const std::string& log) {
  tvx::process::Launch l;
  l.argv = {"setpriv", "--pdeathsig", "KILL", "--"};
  l.argv.insert(l.argv.end(), argv.begin(), argv.end());
  if (!display.empty()) l.env.push_back("DISPLAY=" + display);
  l.out = tvx::process::Output::AppendFile;
  l.outFile = log;
  l.errToOut = true;
  return l;
}

bool keep(const tvx::process::Launch& l, std::string& error) {
  auto child = tvx::process::start(l);
  if (!child) {
    error = child.error().text();
    return false;
  }
  (void)child.value().release();  // runs until the office ends
  return true;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Xvfb picks a free display number itself and writes it on its standard output.
// The RDP server shows its display at the display's own size, whatever the session asks, so a
// PC's "screen" is what the demo's client window should be filled with.
std::string startDisplay(const std::string& dir, const std::string& name, const std::string& screen,
                         std::string& error) {
  unsigned w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(screen.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 200 || h < 200 || w > 8192 || h > 8192) {
    error = "the screen of " + name + " is no size such as 1024x640: " + screen;
    return "";
  }
  std::string numberFile = dir + "/" + name + ".display";
  std::remove(numberFile.c_str());
  auto l = tied({"Xvfb", "-displayfd", "1", "-screen", "0", std::to_string(w) + "x" + std::to_string(h) + "x24",
                 "-nolisten", "tcp", "-noreset"},
                "", numberFile);
  l.errToOut = false;
  l.err = tvx::process::Output::AppendFile;
  l.errFile = dir + "/" + name + ".xvfb.log";
  if (!keep(l, error)) return "";
  for (int i = 0; i < 200; i++) {
    std::string text = readAll(numberFile);
    if (!text.empty() && text.back() == '\n') return ":" + text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(50ms);
  }
  error = "Xvfb did not start; see " + l.errFile;
  return "";
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool startDesktop(Office& o, Json& entry, std::string& error) {
  std::string name, user, password;
  take(entry, "name", name);
  const Json& win = entry["windows"];
  take(win, "user", user);
  take(win, "password", password);
  if (name.empty() || user.empty()) {
    error = "a PC with a Windows account needs a name and a user";
    return false;
  }
  std::string dir = o.folder + "/desktops";
  std::string log = dir + "/" + name + ".log";

  // The SAM file holds only the password's hash, and only we may read it.
  auto hash = tvx::process::run(tvx::process::Launch{.argv = {"winpr-hash", "-u", user, "-p", password, "-f", "sam"},
                                                     .out = tvx::process::Output::Capture,
                                                     .err = tvx::process::Output::Capture},
                                std::chrono::seconds(10));
  if (!hash || !hash->status.success() || hash->out.find(':') == std::string::npos) {
    error = "winpr-hash failed for " + name + (hash ? ": " + hash->err : ": " + hash.error().text());
    return false;
  }
  std::string sam = dir + "/" + name + ".sam";
  {
    std::remove(sam.c_str());
    std::ofstream out(sam);
    out << hash->out;
    if (!out) {
      error = "cannot write " + sam;
      return false;
    }
  }
  ::chmod(sam.c_str(), 0600);

  std::string screen = "1024x640";
  take(win, "screen", screen);
  std::string display = startDisplay(dir, name, screen, error);
  if (display.empty()) return false;
  std::string color = "#1F4E79";
  take(win, "background", color);
  (void)tvx::process::run(tied({"xsetroot", "-solid", color}, display, log), std::chrono::seconds(10));
  std::string banner = "while :; do printf '\\033[2J\\033[H\\n  %s\\n\\n  Windows desktop of the demo office\\n\\n  %s\\n' "
                       "\"$0\" \"$(date '+%H:%M:%S')\"; sleep 1; done";
  if (!keep(tied({"xterm", "-geometry", "44x9+80+80", "-bg", "#0B0F0C", "-fg", "#C8F0BE", "-fa", "Monospace",
                  "-fs", "18", "-T", "Demo desktop", "-e", "sh", "-c", banner, name},
                 display, log),
            error)) {
    return false;
  }

  // $1 is the check file; written beside and renamed, so a reader never sees half a line.
  const std::string watcher =
      "while :; do t=$(xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep '^image/' | head -n 1); "
      "if [ -n \"$t\" ]; then echo \"clipboard: IMAGE ($t)\"; else echo NOIMAGE; fi > \"$1.part\"; "
      "mv -f \"$1.part\" \"$1\"; sleep 0.5; done";
  if (!keep(tied({"sh", "-c", watcher, "clipcheck", dir + "/" + name + ".clipcheck"}, display, log), error)) return false;

  auto free = tvx::linknet::freeLoopbackPort();
  int port = free.ok() ? *free : 0;
  if (port <= 0 || !keep(tied({"freerdp-shadow-cli", "/bind-address:127.0.0.1", "/port:" + std::to_string(port),
                               "/sec:nla", "/sam-file:" + sam},
                              display, log),
                         error)) {
    if (error.empty()) error = "no free port for the RDP server of " + name;
    return false;
  }
  bool up = false;
  for (int i = 0; i < 200 && !up; i++) {
    up = accepts(port);
    if (!up) std::this_thread::sleep_for(50ms);
  }
  if (!up) {
    error = "the RDP server of " + name + " did not start; see " + log;
    return false;
  }
  std::string target = "127.0.0.1:" + std::to_string(port);
  entry["ports"]["3389"] = target;
  o.ready["desktops"].push_back(Json{{"name", name}, {"display", display}, {"server", target}});
  std::fprintf(stderr, "office-sim: desktops: %s on %s, RDP server %s\n", name.c_str(), display.c_str(),
               target.c_str());
  return true;
}

// The tool's two commands as the paste test gives them: exec NAME cmd /c "type FILE" or "del /q FILE".
constexpr const char* kVmTool = R"(#!/bin/sh
dir=$(dirname "$0")
[ "$1" = exec ] && [ "$3" = cmd ] && [ "$4" = /c ] || { echo "usage: vm-tool exec NAME cmd /c COMMAND" >&2; exit 2; }
case "$2" in ''|*[!a-z0-9-]*) echo "no machine $2" >&2; exit 1;; esac
check="$dir/$2.clipcheck"
case "$5" in
  'type C:\Users\Public\clipcheck.txt') cat "$check" 2>/dev/null || { echo "The system cannot find the file specified." >&2; exit 1; } ;;
  'del /q C:\Users\Public\clipcheck.txt') rm -f "$check" ;;
  *) echo "not a command of the stand-in: $5" >&2; exit 2 ;;
esac
)";

bool startDesktops(Office& o, std::string& error) {
  std::lock_guard lock(o.mu);
  Json& pcs = o.description["pcs"];
  if (!pcs.is_array()) return true;
  bool made = false;
  for (Json& entry : pcs) {
    if (!entry.is_object() || !entry.contains("windows") || !entry["windows"].is_object()) continue;
    if (entry.contains("ports") && entry["ports"].is_object() && entry["ports"].contains("3389")) continue;
    if (!made) {
      (void)tvx::files::makeDirs(o.folder + "/desktops", 0700);
      made = true;
    }
    if (!startDesktop(o, entry, error)) return false;
    if (!o.settings.contains("vm_name")) o.settings["vm_name"] = entry["name"];
  }
  if (!made) return true;
  const std::string tool = o.folder + "/desktops/vm-tool";
  if (!tvx::files::write(tool, kVmTool, 0700)) {
    error = "cannot write " + tool;
    return false;
  }
  o.settings["vm_tool"] = tool;
  if (o.description.contains("vm_pc") && o.description["vm_pc"].is_string()) o.settings["vm_name"] = o.description["vm_pc"];
  return true;
}

}  // namespace

OFFICE_MODULE("desktops", 10, startDesktops);

}  // namespace office
