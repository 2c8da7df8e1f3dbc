// The update's download against curl, in one run from the same demo office server on loopback:
// a 50 MiB archive fetched through the app's download code (libcurl on the app's transport,
// streamed to the ".part" file in 64 KiB blocks with the stall timer re-armed per block) and by
// the curl program; then what one resume costs beyond the pause it waits for.
//
//   bench_update_download [runs, default 15]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "platform/process.h"
#include "support/office_sim.h"
#include "linknet/http_transport.h"
#include "linkupdate/download.h"
#include "platform/broken_pipe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::int64_t kArchive = 50LL << 20;

// Held outside main, so a failure's exit still ends the office and removes its folder.
std::unique_ptr<tvx::itest::OfficeSim> office;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  tvx::platform::ignoreBrokenPipe();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // The stripped program packs to about 3.7 MB; random padding makes up the rest of 50 MiB.
  tvx::json::Json description = {{"update", {{"pad_bytes", kArchive - (3 << 20)}}}};
  tvx::itest::OfficeSim::Options options;
  options.program = TVX_OFFICE_SIM;
  options.readyWithin = 120s;
  auto started = tvx::itest::OfficeSim::start(description, options);
  if (!started) fail("the demo office did not start: " + started.error().text());
  office = std::move(started).value();
  const std::string dir = office->dir();
  const auto& ready = office->ready();
  const std::string base = ready["update"]["url"];
  const std::string admin = ready["service"]["url"];
  httplib::Client adminClient(admin);
  auto info = adminClient.Get("/_sim/update");
  if (!info || info->status != 200) fail("no update route");
  const auto size = nlohmann::json::parse(info->body)["archives"]["good"]["size"].get<std::int64_t>();

  tvx::linknet::HTTPClient client = tvx::linknet::HTTPTransport("TavrixLink/bench (Linux)");
  tvx::linkupdate::Download d;
  d.client = &client;
  d.service.serviceBase = base;
  std::vector<Clock::duration> pauses;
  d.sleep = [&](std::chrono::milliseconds p) { pauses.push_back(p); };
  const std::string dest = dir + "/TavrixLink-linux.zip";

  auto appRun = [&] {
    auto start = Clock::now();
    if (auto r = tvx::linkupdate::DownloadProgress(d, "linux", dest, nullptr); !r) fail("download: " + r.error().text());
    double s = seconds(Clock::now() - start);
    if (static_cast<std::int64_t>(fs::file_size(dest)) != size) fail("the download's size differs");
    return s;
  };
  auto curlRun = [&] {
    tvx::process::Launch c;
    // curl's own clock, so its start-up as a process is not counted against it.
    c.argv = {"curl", "-sS", "--fail", "-o", dir + "/curl.zip", "-w", "%{time_total}", base + "/download/linux"};
    auto r = tvx::process::run(c, 5min);
    if (!r || !r->status.success()) fail("curl: " + (r ? r->err : r.error().text()));
    double s = std::atof(r->out.c_str());
    if (static_cast<std::int64_t>(fs::file_size(dir + "/curl.zip")) != size) fail("curl's size differs");
    return s;
  };

  appRun();  // warms the page cache and the server's copy
  curlRun();
  // Side by side in each round, so a change of the machine's load falls on all three alike.
  std::vector<double> app, curl, resumed, extra;
  for (int i = 0; i < runs; i++) {
    app.push_back(appRun());
    curl.push_back(curlRun());
    auto set = adminClient.Post("/_sim/update", R"({"drop_after": 26214400, "drops": 1})", "application/json");
    if (!set || set->status != 200) fail("cannot set the drop");
    pauses.clear();
    resumed.push_back(appRun());
    if (pauses.size() != 1) fail("the drop was not resumed once");
    extra.push_back(resumed.back() - app.back());
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  const double a = median(app), c = median(curl), r = median(resumed), e = median(extra);
  std::printf("archive: %.1f MiB, %d runs each, medians\n", mib, runs);
  std::printf("app download:  %7.3f s  %8.1f MiB/s\n", a, mib / a);
  std::printf("curl:          %7.3f s  %8.1f MiB/s\n", c, mib / c);
  std::printf("app / curl throughput: %.2f (goal at least 0.90)\n", c / a);
  std::printf("with one resume at 25 MiB: %7.3f s (its pause of 2 s not waited), the resume costs %.1f ms\n", r,
              e * 1000);
  return 0;
}
