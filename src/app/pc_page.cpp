#include "app/pc_page.h"

#include <atomic>
#include <thread>

#include "app/config.h"
#include "app/connect.h"
#include "app/current_pc.h"
#include "app/status_page.h"
#include "app/window_handle.h"
#include "core/log.h"
#include "core/per_pc_names.h"
#include "core/text.h"
#include "linkauth/service.h"
#include "linknet/http_client.h"
#include "linknet/uplink.h"
#include "linkui/font_stack.h"
#include "linkui/lookup.h"
#include "texts/texts.h"

using namespace std::chrono_literals;

namespace tvx::app {
namespace {

std::atomic<int> testPagePort{0};
std::atomic<long long> testPageWaitNs{0};

std::string otherPcButton(const std::string& lang, const std::string& label) {
  return "<button onclick=\"window.tavrixChoosePage()\" style=\"border:1px solid #2A3F2D;"
         "border-radius:10px;padding:10px 18px;background:transparent;color:#D8F5D0;font:14px " +
         linkui::fontStack("Menlo", lang) + ";cursor:pointer\">" + htmlEscape(label) + "</button>";
}

std::string noAnswerPage(const std::string& pc) {
  const auto t = texts::All();
  auto get = [&](const char* key) {
    auto it = t.find(key);
    return it != t.end() ? it->second : std::string();
  };
  return htmlEscape(fillText(get("no_window"), {toUpper(pc)})) +
         "<br><br><button onclick=\"window.tvxDesktopClick()\" style=\"border:0;border-radius:10px;"
         "padding:12px 22px;background:#C8F0BE;color:#0B0F0C;font:16px " +
         linkui::fontStack("Menlo", get("lang")) + ";cursor:pointer\">" +
         htmlEscape(get("desk_title")) +
         "</button><br><br>" + otherPcButton(get("lang"), get("other_pc"));
}

// Quotes, markup or spaces in a name can come from the office's list, but the office network
// carries no such name: saying so at once beats a wait that ends in "does not answer".
std::string unusableNamePage(const std::string& pc) {
  const auto t = texts::All();
  return htmlEscape(linkui::textOf(t, "could_not")) + "<br><br><small>" +
         htmlEscape(toUpper(pc) + " has a name the office network cannot reach: only letters, digits and "
                                  "hyphens make a computer's name there.") +
         "</small><br><br>" + otherPcButton(linkui::textOf(t, "lang"), linkui::textOf(t, "other_pc"));
}

}  // namespace

void setTestPagePort(int port) { testPagePort = port; }
void setTestPageWait(Duration wait) { testPageWaitNs = wait.count(); }

bool pageAnswers(const std::string& address, Duration wait) {
  linknet::HTTPRequest q;
  q.url = address;
  q.limit = std::chrono::milliseconds(std::max<long long>(1, wholeMillis(wait)));
  q.statusOnly = true;
  // The page is always on a local port: no proxy of the environment stands between.
  auto got = linknet::HTTPClient({.userAgent = linkauth::userAgent(), .noProxy = true}).send(q);
  return got && got->status > 0 && got->status < 500;
}

std::string slowLineText(const std::string& pc, const linknet::Line& line) {
  return fillText(texts::text("slow_line"), {toUpper(pc), line.Seconds()});
}

void showPage() {
  const std::string p = currentPC();
  if (!p.empty() && !isPCName(p)) {
    logf("computer: {} is no name the office network can reach", quoted(p));
    showStatus([p] { return unusableNamePage(p); });
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const int port = testPagePort ? testPagePort.load() : 8765;
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  bool slowShown = false, noAnswerShown = false;
  for (;;) {
    if (currentPC() != p) return;  // a newer display takes over
    linknet::Line line = linknet::LineTo(netNode(), p);
    Duration wait = testPageWaitNs ? Duration(testPageWaitNs.load()) : line.Patience(4s);
    Duration notice = 12s;
    if (line.Slow()) {
      notice = std::max<Duration>(12s, 2 * wait);
      if (!slowShown && !noAnswerShown) {
        logf("line to {}: {} (slow: page wait {})", p, line.String(), durationText(wait));
        showStatus([p, line] { return htmlEscape(slowLineText(p, line)); });
        slowShown = true;
      }
    }
    if (pageAnswers(address, wait)) {
      if (currentPC() != p) return;
      std::string url = address;
      std::string chosen = texts::chosen();
      if (texts::isLanguage(chosen)) url += "?lang=" + chosen;
      onWindow([url](platform::Window& w) { w.navigate(url); });
      return;
    }
    std::string coordinator;
    if (auto cfg = readConfig()) coordinator = cfg->controlURL;
    auto up = linknet::CheckUplink(coordinator);
    if (up != linknet::uplinkFine) {
      if (currentPC() != p) return;
      showStatusText(up == linknet::uplinkServiceDown ? "service_down" : "no_internet");
      std::this_thread::sleep_for(3s);
      slowShown = noAnswerShown = false;
      continue;
    }
    if (currentPC() != p) return;
    if (!noAnswerShown && std::chrono::steady_clock::now() - start > notice) {
      showStatus([p] { return noAnswerPage(p); });
      noAnswerShown = true;
    }
    std::this_thread::sleep_for(noAnswerShown ? 5s : 2s);
  }
}

}  // namespace tvx::app
