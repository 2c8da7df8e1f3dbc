#include "app/desktop_guard.h"

#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "platform/process.h"

namespace tvx::app {
namespace {

// $1 is the app, $2 the client.
constexpr const char* kGuardScript =
    "while kill -0 \"$1\" 2>/dev/null && kill -0 \"$2\" 2>/dev/null; do sleep 1; done; "
    "if kill -0 \"$2\" 2>/dev/null; then kill \"$2\" 2>/dev/null; sleep 3; kill -9 \"$2\" 2>/dev/null; fi";

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

bool isServiceManager(std::string_view command) {
  return command.find("systemd --user") != std::string_view::npos;
}

}  // namespace

void guardDesktop(pid_t client, pid_t app) {
  process::Launch l;
  // After `-c` and the script the shell takes the next word as $0, so a name has to stand there
  // for the app to become $1 and the client $2.
  l.argv = {"/bin/sh", "-c", kGuardScript, "tavrix-guard", std::to_string(app), std::to_string(client)};
  l.out = process::Output::Null;
  l.err = process::Output::Null;
  // Detached: the system reaps it, and it lives on when the app dies.
  auto started = process::startDetached(l);
  if (!started) logf("desktop guard: {}", started.error().text());
}

void guardDesktop(pid_t client) { guardDesktop(client, ::getpid()); }

std::vector<std::string> orphanDesktops(std::string_view psOutput) {
  struct Line {
    std::vector<std::string> f;
    std::string_view text;
  };
  std::vector<Line> lines;
  // Views into psOutput, which must stay alive until the function returns; the ids handed back are
  // copies.
  std::map<std::string, std::string_view> commandOf;
  std::size_t pos = 0;
  while (pos < psOutput.size()) {
    std::size_t end = psOutput.find('\n', pos);
    // A last row without a line break still counts: end + 1 then passes the size and ends the
    // loop.
    if (end == std::string_view::npos) end = psOutput.size();
    std::string_view text = psOutput.substr(pos, end - pos);
    pos = end + 1;
    auto f = fields(text);
    // Shorter rows are dropped, so f[0] and f[1] can be indexed below without a check.
    if (f.size() >= 3) {
      commandOf[f[0]] = text;
      lines.push_back({std::move(f), text});
    }
  }
  std::vector<std::string> out;
  for (const Line& l : lines) {
    // Needs the finished map, since a parent's row can come after its child's. With the rows `700
    // 1 systemd --user` and `812 700 ...`, 812 counts as adopted through 700. The count test keeps
    // operator[] from adding parents that are not listed.
    const bool adopted = l.f[1] == "1" || (commandOf.count(l.f[1]) && isServiceManager(commandOf[l.f[1]]));
    if (adopted && l.text.find("TavrixLink") != std::string_view::npos &&
        l.text.find(".app/Contents/MacOS/sdl-freerdp") != std::string_view::npos) {
      out.push_back(l.f[0]);
    }
  }
  return out;
}

std::vector<std::string> runningOrphanDesktops() {
  process::Launch ps;
  ps.argv = {"ps", "-axo", "pid=,ppid=,command="};
  ps.err = process::Output::Null;
  auto r = process::run(ps, std::chrono::seconds(10));
  if (!r || !r->status.success()) return {};
  return orphanDesktops(r->out);
}

void closeOrphanDesktops(const std::vector<std::string>& pids, std::chrono::milliseconds pause) {
  for (const std::string& pid : pids) {
    (void)process::run({.argv = {"kill", pid}, .out = process::Output::Null, .err = process::Output::Null},
                       std::chrono::seconds(5));
    // Blocks the caller once per id: three orphans with a 2 s pause take at least 6 s.
    std::this_thread::sleep_for(pause);
    (void)process::run({.argv = {"kill", "-9", pid}, .out = process::Output::Null, .err = process::Output::Null},
                       std::chrono::seconds(5));
    logf("desktop: orphan desktop {} from a previous run closed", pid);
  }
}

void killOrphanDesktops() { closeOrphanDesktops(runningOrphanDesktops(), std::chrono::seconds(2)); }

}  // namespace tvx::app
