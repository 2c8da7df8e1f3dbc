#include "app/diagnostic_slowpage.h"

#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "app/context.h"
#include "app/current_pc.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "app/pc_page.h"
#include "app/status_page.h"
#include "app/window_handle.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/task.h"
#include "core/text.h"
#include "linknet/line.h"
#include "platform/process.h"
#include "texts/texts.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

constexpr std::string_view pageMark = "TVX-PAGE-OK";

// Reports the start of the page's text four times a second, on every page the window shows.
constexpr std::string_view reportScript =
    "(function(){function r(){try{var b=document.body;if(!b||typeof window.tavrixTestReport!=='function')return;"
    "var t=String(b.innerText||b.textContent||'').slice(0,240);"
    "Promise.resolve(window.tavrixTestReport(t)).catch(function(){});}catch(e){}}"
    "setInterval(r,250);})();";

std::string tidyReport(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += " | ";
    } else if (c != '\r') {
      out += c;
    }
  }
  return trimSpace(out);
}

}  // namespace

void SlowPageWatch::report(const std::string& text, TimePoint now) {
  if (text.find(pageMark) == std::string::npos) return;
  long secs = std::lround(std::chrono::duration<double>(now - start_).count());
  finish_.finish(fmt::format("PAGE SHOWN after {} s", secs), 0);
}

void SlowPageWatch::tick(TimePoint now) {
  if (now - start_ >= limit_) finish_.finish("TIMEOUT", 0);
}

std::chrono::milliseconds slowPageDelay() {
  return std::chrono::milliseconds(envNumber("TAVRIX_TEST_PAGE_DELAY_MS", 6000));
}

std::string slowPageSettings(int port, Duration delay, const std::string& rttMs, Duration fixedWait) {
  return fmt::format("fake page on {}, answers after {}; line rtt {} ms; fixed wait {}", port, durationText(delay),
                     rttMs, durationText(fixedWait));
}

int testSlowPageMode(const ModeArgs&) {
  log::setOutput(stdout);
  const auto start = std::chrono::steady_clock::now();
  const auto delay = slowPageDelay();

  httplib::Server page;
  page.Get(".*", [delay](const httplib::Request&, httplib::Response& r) {
    std::this_thread::sleep_for(delay);
    r.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>Tavrix</title></head><body>" +
                      std::string(pageMark) + "</body></html>",
                  "text/html; charset=utf-8");
  });
  const int port = page.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    say("RESULT: NO PORT cannot listen on 127.0.0.1: {}", std::strerror(errno));
    return 1;
  }
  std::jthread serving([&page] { page.listen_after_bind(); });

  setTestPagePort(port);
  const Duration fixedWait = envSet("TAVRIX_TEST_OLD_WAIT") ? Duration(4s) : Duration::zero();
  setTestPageWait(fixedWait);
  if (envText(linknet::lineRttVariable, "").empty()) ::setenv(linknet::lineRttVariable, "2500", 1);
  say("{}", slowPageSettings(port, delay, envText(linknet::lineRttVariable, ""), fixedWait));

  auto trial = WindowTrial::openOrSay({.reportPrefix = "page:",
                                       .tidy = tidyReport,
                                       .callerOrigins = {fmt::format("http://127.0.0.1:{}", port)},
                                       .closeAfter = 300ms});
  if (!trial) {
    page.stop();
    return 1;
  }
  app()->languages.setChosen(trialLanguage());
  trial->window().addStartScript(app()->languages.Script());
  trial->window().addStartScript(std::string(reportScript));
  trial->window().setHtml(statusPage(app()->languages.text("connecting")));

  TrialFinish& finish = trial->finishing();
  SlowPageWatch watch(finish, start);
  trial->onReport([&watch](const std::string& text) { watch.report(text, std::chrono::steady_clock::now()); });
  std::jthread limit([&](std::stop_token stop) {
    while (!stop.stop_requested() && !finish.waitFinished(100ms)) watch.tick(std::chrono::steady_clock::now());
  });

  publishWindow(&trial->window());
  setCurrentPC(settings()->referencePC);
  // The page display runs until the page answers; it may outlive the trial, which ends the process.
  if (!runDetached([] { showPage(); })) trial->finish("FAIL: no task for the page display", 1);

  const int status = trial->run();
  limit.request_stop();
  limit.join();
  withdrawWindow();
  trial.reset();
  endTrialProcess(status);
}

}  // namespace tvx::app
