// Time from the desktop request to the first picture of the remote desktop in the client's
// window, against xfreerdp started by hand with the same arguments to the same RDP server (the
// limit), in one run; and the app's own share once the waits it must make (the knock, the PC's
// scale request) are taken off.
//
//   build/bench/bench_desktop [rounds]      (needs office-sim, WebKitWebDriver, xfreerdp,
//                                            freerdp-shadow-cli; starts Xvfb when DISPLAY is unset)
//
// The first picture is seen by sampling one pixel of the client's window that only the remote
// desktop's background colours, every few milliseconds.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/text.h"
#include "linkauth/service.h"
#include "linknet/socket.h"
#include "linkui/session_scale.h"
#include "platform/linux/freerdp_adapter/client_args.h"
#include "platform/process.h"
#include "support/office_sim.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tvx::json::Json;
namespace fs = std::filesystem;

namespace {

// The user and password go both into the demo office's description of the PC and into the desktop
// request, so the two must stay the same text.
const std::string kUser = "anna";
const std::string kPassword = "bench desk pass";
// Both measurements find their window by this title alone; the client started by hand gets it
// through `/t:`.
const std::string kTitle = "TavrixLink - BENCH-PC";
// Compared as plain text with what `import` prints, so the upper-case hex digits matter.
const std::string kBackground = "#1F4E79";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Works on a copy, so the caller keeps its order. With an even count it takes the upper of the two
// middle values: {1, 2, 3, 4} gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Gives the tool's standard output, or empty text when the run itself fails or passes 10 s. The
// exit status is not looked at; callers take output without the text they want as "not there yet".
std::string capture(std::vector<std::string> argv) {
  tvx::process::Launch l;
  l.argv = std::move(argv);
  l.out = tvx::process::Output::Capture;
  l.err = tvx::process::Output::Null;
  auto r = tvx::process::run(l, 10s);
  return r ? r->out : "";
}

std::string windowId() {
  for (const auto& line : tvx::splitLines(capture({"xwininfo", "-root", "-tree"}))) {
    // The quotes are part of the search, so a longer title that merely contains this one does not
    // match.
    if (line.find("\"" + kTitle + "\"") == std::string::npos) continue;
    std::string t = tvx::trimSpace(line);
    // The trimmed line starts with the window's id, as in `0x1c00003 "TavrixLink - BENCH-PC":
    // ...`, so the text up to the first space is what `import -window` needs.
    return t.substr(0, t.find(' '));
  }
  return "";
}

// Waits until the window shows the remote background; the time it did, or nothing after 60 s.
std::optional<Clock::time_point> firstPicture(Clock::time_point since) {
  // The limit counts from the caller's start time, not from this call. Each pass runs one or two
  // tools before its 5 ms pause, so their run time sets how finely the moment is seen, for the app
  // and the client by hand alike.
  while (Clock::now() - since < 60s) {
    std::string id = windowId();
    if (!id.empty()) {
      // One pixel, 8 in from the left and 8 down from the top. A window that closes between the
      // two tools gives no match, and the loop simply tries again.
      std::string px = capture({"import", "-window", id, "-crop", "1x1+8+8", "-depth", "8", "txt:-"});
      if (px.find(kBackground) != std::string::npos) return Clock::now();
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// A few calls of WebDriver's protocol, enough to drive the app's page.
struct Driver {
  httplib::Client http;
  // Empty until main stores the id from the new-session reply; call and waitFor build their paths
  // from it, so they work only after that.
  std::string session;
  // The long read timeout is there because a reply can wait for the app to start or for a promise
  // in its page to settle.
  explicit Driver(int port) : http("127.0.0.1", port) { http.set_read_timeout(90, 0); }
  // Unwraps the `value` member that WebDriver puts around each result. A lost connection, a status
  // other than 200 and unreadable JSON all come back as nothing, so callers cannot tell them
  // apart.
  std::optional<Json> post(const std::string& path, const Json& body) {
    auto r = http.Post(path, body.dump(), "application/json");
    if (!r || r->status != 200) return std::nullopt;
    auto j = tvx::json::parse(r->body);
    if (!j) return std::nullopt;
    return (*j)["value"];
  }
  // WebDriver hands an async script its callback as the last argument, after those in args, so the
  // promise text can use arguments[0] and onwards. A rejected promise is also passed to the
  // callback, as {error: ...}, so the request ends instead of running into the script timeout.
  std::optional<Json> call(const std::string& promise, Json args = Json::array()) {
    std::string js = "const done = arguments[arguments.length - 1]; " + promise +
                     ".then(v => done({value: v}), e => done({error: String(e)}));";
    return post("/session/" + session + "/execute/async", Json{{"script", js}, {"args", args}});
  }
  // Asks at once and then every 100 ms. A request that fails, for instance while the page is
  // changing, counts as "not yet" rather than ending the wait.
  bool waitFor(const std::string& predicate, std::chrono::seconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      auto v = post("/session/" + session + "/execute/sync", Json{{"script", "return !!(" + predicate + ")"}, {"args", Json::array()}});
      if (v && *v == true) return true;
    }
    return false;
  }
};

// Finds the RDP clients of one measurement by a text in their environment, which child processes
// inherit. Clients that somebody else runs on this machine lack the marker and are left alone.
std::vector<pid_t> clientsOf(const std::string& marker) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    // Only the directories with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmd = tvx::files::read((e.path() / "cmdline").string());
    auto env = tvx::files::read((e.path() / "environ").string());
    // A process may end during the scan or belong to another user; without both files it is passed
    // over.
    if (cmd && env && (cmd->find("xfreerdp") != std::string::npos || cmd->find("sdl-freerdp") != std::string::npos) &&
        env->find(marker) != std::string::npos) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

// Kills the clients, then waits up to 200 pauses of 10 ms for them to leave the list. Without the
// wait the next round could find the old window, still showing the background, and stop its clock
// too early.
void endClients(const std::string& marker) {
  for (pid_t p : clientsOf(marker)) ::kill(p, SIGKILL);
  for (int i = 0; i < 200 && !clientsOf(marker).empty(); i++) std::this_thread::sleep_for(10ms);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  std::string bin = (build / "TavrixLink.app/Contents/MacOS/TavrixLink").string();
  tvx::testing::TempDir work("tvx-bench-desktop");
  const fs::path dir = work.path;
  fs::create_directories(dir / "home/.local/share/Tavrix");
  std::unique_ptr<tvx::process::Child> xvfb;
  if (!std::getenv("DISPLAY")) {
    tvx::process::Launch x;
    x.argv = {"Xvfb", ":118", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    x.out = x.err = tvx::process::Output::Null;
    if (auto c = tvx::process::start(x)) xvfb = std::move(c).value();
    setenv("DISPLAY", ":118", 1);
    std::this_thread::sleep_for(500ms);
  }

  Json office = tvx::itest::officeWith(Json::array({tvx::itest::onlinePC(
      "bench-pc", "127.0.0.2", {{"windows", {{"user", kUser}, {"password", kPassword}}}})}));
  tvx::itest::OfficeSim::Options options;
  options.program = TVX_OFFICE_SIM;
  auto sim = tvx::itest::OfficeSim::start(office, options);
  if (!sim) {
    std::fprintf(stderr, "the demo office did not start: %s\n", sim.error().text().c_str());
    return 1;
  }
  // The sign-in is stored beforehand, so the app goes straight to the PC's page.
  std::string home = (dir / "home").string();
  std::string support = home + "/.local/share/Tavrix";
  tvx::setSettings(tvx::applyOverride(tvx::BuildSettings{}, tvx::json::dump((*sim)->settings())));
  (void)tvx::linkauth::SignIn(support + "/account", "anna@studio.test", "demo-password");

  auto freePort = tvx::linknet::freeLoopbackPort();
  if (!freePort.ok()) {
    std::fprintf(stderr, "%s\n", freePort.error().text().c_str());
    return 1;
  }
  int port = *freePort;
  tvx::process::Launch drv;
  drv.argv = {"WebKitWebDriver", "--port=" + std::to_string(port)};
  drv.env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share", "DBUS_SESSION_BUS_ADDRESS=disabled:",
             "WEBKIT_DISABLE_COMPOSITING_MODE=1", "TAVRIX_AUTOMATION=1",
             "TAVRIX_SETTINGS=" + (*sim)->settingsPath()};
  drv.out = drv.err = tvx::process::Output::Null;
  drv.newSession = true;
  auto driverChild = tvx::process::start(drv);
  Driver d(port);
  d.http.set_connection_timeout(1, 0);
  for (int i = 0; i < 200 && !d.http.Get("/status"); i++) std::this_thread::sleep_for(20ms);
  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"browserName", "TavrixLink"},
                   {"webkitgtk:browserOptions", {{"binary", bin}, {"args", Json::array({"--automation"})}}}}}}}};
  auto started = d.post("/session", caps);
  if (!started || !started->contains("sessionId")) {
    std::fprintf(stderr, "the app did not start under WebKitWebDriver\n");
    return 1;
  }
  d.session = (*started)["sessionId"].get<std::string>();
  if (!d.waitFor("location.href.indexOf('http://127.0.0.1:8765') == 0 && document.getElementById('desktop')", 90s)) {
    std::fprintf(stderr, "the PC page did not show\n");
    return 1;
  }

  std::vector<double> app, limit, scale;
  const std::string appMarker = "HOME=" + home + '\0';
  for (int i = 0; i < rounds; i++) {
    // The scale request as the launch makes it, through the app's forwarded ports.
    auto s0 = Clock::now();
    (void)tvx::linkui::SessionScale(1500ms);
    scale.push_back(ms(Clock::now() - s0));

    auto t0 = Clock::now();
    d.call("tavrixDesktopWith(arguments[0], arguments[1], false)", Json::array({kUser, kPassword}));
    auto seen = firstPicture(t0);
    endClients(appMarker);
    if (!seen) {
      std::fprintf(stderr, "round %d: no picture from the app's desktop\n", i + 1);
      continue;
    }
    app.push_back(ms(*seen - t0));
    std::this_thread::sleep_for(1s);  // the launch's bookkeeping after the client's end
  }

  // The limit: xfreerdp by hand, with the arguments the app gave it, to the PC's desktop port.
  std::vector<std::string> lines;
  {
    auto log = tvx::files::read(support + "/app.log").valueOr("");
    auto at = log.rfind("desktop args: ");
    std::string args = at == std::string::npos ? "" : log.substr(at + 14, log.find('\n', at) - at - 14);
    lines = {"/v:127.0.0.2:3389", "/t:" + kTitle};
    std::replace(args.begin(), args.end(), ' ', '\n');
    for (auto& a : tvx::splitLines(args)) lines.push_back(a == "/p:***" ? "/p:" + kPassword : a);
  }
  auto call = tvx::rdpclient::translateArgs(lines, 1.0, true);
  const std::string limitMarker = "TVX_BENCH_LIMIT=" + std::to_string(::getpid());
  for (int i = 0; call && i < rounds; i++) {
    tvx::process::Launch x;
    x.argv = {"xfreerdp"};
    x.argv.insert(x.argv.end(), call->args.begin(), call->args.end());
    x.input = call->password.value_or("") + "\n";
    x.env = {limitMarker};
    x.out = x.err = tvx::process::Output::Null;
    auto t0 = Clock::now();
    auto c = tvx::process::start(x);
    auto seen = c ? firstPicture(t0) : std::nullopt;
    endClients(limitMarker);
    if (seen) limit.push_back(ms(*seen - t0));
  }

  d.http.Delete("/session/" + d.session);
  if (driverChild) (*driverChild)->signal(SIGTERM);
  if (xvfb) xvfb->signal(SIGTERM);
  if (app.empty() || limit.empty()) {
    std::fprintf(stderr, "no complete rounds\n");
    return 1;
  }
  // No knock is made yet; the scale request is the one wait the launch must make on a fast line.
  const double waits = median(scale);
  std::printf("desktop request to the first remote picture, median of %zu and %zu rounds (fast line, NLA):\n",
              app.size(), limit.size());
  std::printf("  the app (click to picture)          %8.1f ms\n", median(app));
  std::printf("  xfreerdp by hand (the limit)        %8.1f ms\n", median(limit));
  std::printf("  ratio app / limit                   %8.2f\n", median(app) / median(limit));
  std::printf("  waits the app must make (scale)     %8.1f ms\n", waits);
  std::printf("  the app's own share                 %8.1f ms\n", median(app) - median(limit) - waits);
  return 0;
}
