// Time from the app's start to the PC page shown against the demo office, with the sign-in
// already stored, broken down into the node's bring-up, the probe of the PCs and the page wait,
// beside the time the app's specified waits account for, so any time the app adds shows.
//
//   build/bench/bench_pc_page [rounds]      (starts the demo office built beside it, and Xvfb
//                                            when DISPLAY is unset)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "core/files.h"
#include "core/json.h"
#include "core/settings.h"
#include "linkauth/service.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/office_sim.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tvx::json::Json;
namespace fs = std::filesystem;

namespace {

// Each round starts an office simulator, signs in ahead of time, launches the app and notes when
// it gets connected, picks the PC and asks for the page. Two of those marks come from polling the
// app's log, the third from a small HTTP server in this process that timestamps its requests. The
// differences between marks give the phases of a round, and main prints the median of each phase
// over the rounds that succeeded. The simulator has to be ready before the sign-in, and the
// sign-in stored before the app starts.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The PC's page, served here so the moment the window asks for it is seen exactly.
struct PageServer {
  // Members are destroyed in reverse order, so the thread, declared last, is joined while the
  // server, the mutex and the hits it uses still exist. Keep it last.
  httplib::Server server;
  // Guards hits, which the server's threads append to while the measuring loop reads it.
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, std::string>> hits;  // time and User-Agent
  int port = 0;
  std::jthread thread;
  PageServer() {
    server.Get("/", [this](const httplib::Request& q, httplib::Response& r) {
      {
        std::lock_guard lock(mu);
        hits.emplace_back(Clock::now(), q.get_header_value("User-Agent"));
      }
      r.set_content("<!doctype html><html lang=\"en\"><title>BENCH-PC</title><body><div id=\"desktop\"></div>"
                    "<div id=\"soloapp\"></div><div id=\"parla\"></div><div id=\"piede\"></div></body></html>",
                    "text/html");
    });
    // Binding comes before the thread starts, so the port is already known when the constructor
    // returns and can be written into the office description.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::jthread([this] { server.listen_after_bind(); });
  }
  // Makes listen_after_bind return; without it the join in the thread's destructor would wait
  // forever.
  ~PageServer() { server.stop(); }
  // The first request that came from the web engine (the app's own probe has the app's agent).
  std::optional<Clock::time_point> shown() {
    std::lock_guard lock(mu);
    for (auto& [t, ua] : hits) {
      if (ua.find("AppleWebKit") != std::string::npos) return t;
    }
    return std::nullopt;
  }
};

// All in milliseconds. The four phases add up to the total within one round, but their medians
// over several rounds need not.
struct Round {
  double total, beforeConnect, connect, probe, pageWait;
};

std::optional<Round> oneRound(const std::string& bin) {
  tvx::testing::TempDir work("tvx-bench-pcpage");
  const fs::path dir = work.path;
  fs::create_directories(dir / "data");
  PageServer page;
  Json office = tvx::itest::officeWith(Json::array(
      {tvx::itest::onlinePC("bench-pc", "127.0.0.2", {{"ports", {{"8765", fmt::format("127.0.0.1:{}", page.port)}}}})}));
  tvx::itest::OfficeSim::Options options;
  options.program = TVX_OFFICE_SIM;
  auto sim = tvx::itest::OfficeSim::start(office, options);
  if (!sim) {
    std::fprintf(stderr, "the demo office did not start: %s\n", sim.error().text().c_str());
    return std::nullopt;
  }

  // The sign-in is stored beforehand, as for a user who signed in on an earlier day.
  std::string support = (dir / "data" / "Tavrix").string();
  (void)tvx::files::makeDirs(support, 0700);
  tvx::setSettings(tvx::applyOverride(tvx::BuildSettings{}, tvx::json::dump((*sim)->settings())));
  auto signedIn = tvx::linkauth::SignIn(support + "/account", "anna@studio.test", "demo-password");
  if (!signedIn.err.ok()) {
    std::fprintf(stderr, "sign-in failed: %s\n", signedIn.err.error().text().c_str());
    return std::nullopt;
  }

  tvx::process::Launch as;
  as.argv = {bin};
  as.env = {"XDG_DATA_HOME=" + (dir / "data").string(), "TAVRIX_SETTINGS=" + (*sim)->settingsPath(),
            "DBUS_SESSION_BUS_ADDRESS=disabled:", "WEBKIT_DISABLE_COMPOSITING_MODE=1"};
  as.out = as.err = tvx::process::Output::Null;
  Clock::time_point t0 = Clock::now();
  auto app = tvx::process::start(as);
  if (!app) return std::nullopt;
  std::optional<Clock::time_point> connectedAt, pickedAt, shownAt;
  long connectMs = -1;
  static const std::regex connected(R"(connected in (\d+) ms)");
  while (Clock::now() - t0 < 60s && !shownAt) {
    auto log = tvx::files::read(support + "/app.log");
    if (log) {
      std::smatch m;
      if (!connectedAt && std::regex_search(*log, m, connected)) {
        connectedAt = Clock::now();
        connectMs = std::stol(m[1]);
      }
      if (!pickedAt && log->find(" computer: bench-pc") != std::string::npos) pickedAt = Clock::now();
    }
    shownAt = page.shown();
    std::this_thread::sleep_for(2ms);
  }
  (*app)->signal(SIGTERM);
  (*app)->wait();
  if (!connectedAt || !pickedAt || !shownAt) return std::nullopt;
  Round r;
  r.total = ms(*shownAt - t0);
  r.connect = static_cast<double>(connectMs);
  r.beforeConnect = ms(*connectedAt - t0) - r.connect;
  r.probe = ms(*pickedAt - *connectedAt);
  r.pageWait = ms(*shownAt - *pickedAt);
  return r;
}

// Takes a copy, so the caller's order is kept. With an even count it gives the upper of the two
// middle values: 10, 20, 30, 40 gives 30.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  std::string bin = (build / "TavrixLink.app/Contents/MacOS/TavrixLink").string();
  std::unique_ptr<tvx::process::Child> xvfb;
  if (!std::getenv("DISPLAY")) {
    tvx::process::Launch x;
    x.argv = {"Xvfb", ":117", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    x.out = x.err = tvx::process::Output::Null;
    auto c = tvx::process::start(x);
    if (c) xvfb = std::move(c).value();
    setenv("DISPLAY", ":117", 1);
    std::this_thread::sleep_for(500ms);
  }
  std::vector<double> total, before, connect, probe, wait;
  for (int i = 0; i < rounds; i++) {
    auto r = oneRound(bin);
    if (!r) {
      std::fprintf(stderr, "round %d failed\n", i + 1);
      continue;
    }
    total.push_back(r->total);
    before.push_back(r->beforeConnect);
    connect.push_back(r->connect);
    probe.push_back(r->probe);
    wait.push_back(r->pageWait);
  }
  if (xvfb) xvfb->signal(SIGTERM);
  if (total.empty()) return 1;
  // On a fast line with a free, online PC every specified wait is zero: the page answers at
  // once, the probes answer at once, no retry pauses run.
  const double specified = 0;
  std::printf("start to PC page shown, median of %zu rounds (sign-in stored, one online PC, fast line):\n", total.size());
  std::printf("  start-up until connect begins  %8.1f ms\n", median(before));
  std::printf("  connect (node up, ports open)  %8.1f ms\n", median(connect));
  std::printf("  probe of the PCs and the pick  %8.1f ms\n", median(probe));
  std::printf("  page wait until it is shown    %8.1f ms\n", median(wait));
  std::printf("  total                          %8.1f ms\n", median(total));
  std::printf("  of which specified waits       %8.1f ms; time the app adds: %.1f ms (ratio to the total %.2f)\n",
              specified, median(total) - specified, (median(total) - specified) / median(total));
  return 0;
}
