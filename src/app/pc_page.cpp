#include "app/pc_page.h"


#include "app/config.h"
#include "app/context.h"
#include "app/status_page.h"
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

std::string otherPcButton(const std::string& lang, const std::string& label) {
  return "<button onclick=\"window.tavrixChoosePage()\" style=\"border:1px solid #2A3F2D;"
         "border-radius:10px;padding:10px 18px;background:transparent;color:#D8F5D0;font:14px " +
         linkui::fontStack("Menlo", lang) + ";cursor:pointer\">" + htmlEscape(label) + "</button>";
}

std::string noAnswerPage(const std::string& pc) {
  const auto t = app()->languages.All();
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
  const auto t = app()->languages.All();
  return htmlEscape(linkui::textOf(t, "could_not")) + "<br><br><small>" +
         htmlEscape(fillText(linkui::textOf(t, "unusable_name"), {toUpper(pc)})) +
         "</small><br><br>" + otherPcButton(linkui::textOf(t, "lang"), linkui::textOf(t, "other_pc"));
}

}  // namespace

void setTestPagePort(AppContext& ctx, int port) { ctx.pageTest.port = port; }
void setTestPageWait(AppContext& ctx, Duration wait) { ctx.pageTest.waitNs = wait.count(); }

void showPage() {
  auto ctx = app();
  showPage(*ctx);
}
void setTestPagePort(int port) { setTestPagePort(*app(), port); }
void setTestPageWait(Duration wait) { setTestPageWait(*app(), wait); }

bool pageAnswers(const std::string& address, Duration wait, const std::string& userAgent, std::stop_token stop) {
  linknet::HTTPRequest q;
  q.url = address;
  q.limit = std::chrono::milliseconds(std::max<long long>(1, wholeMillis(wait)));
  q.statusOnly = true;
  q.stop = stop;
  // The page is always on a local port: no proxy of the environment stands between.
  auto got =
      linknet::HTTPClient({.userAgent = userAgent.empty() ? std::string("TavrixLink") : userAgent, .noProxy = true})
          .send(q);
  return got && got->status > 0 && got->status < 500;
}

std::string slowLineText(const std::string& pc, const linknet::Line& line) {
  return fillText(app()->languages.text("slow_line"), {toUpper(pc), line.Seconds()});
}

void showPage(AppContext& ctx) {
  const std::string p = ctx.currentPC.get();
  if (!p.empty() && !isPCName(p)) {
    logf("computer: {} is no name the office network can reach", quoted(p));
    showStatus(ctx.window, [p] { return unusableNamePage(p); });
    return;
  }
  const auto start = ctx.clock();
  const int testPort = ctx.pageTest.port;
  const long long testWait = ctx.pageTest.waitNs;
  const int port = testPort ? testPort : 8765;
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  // A newer display takes over, and a quit ends every wait.
  auto superseded = [&] { return ctx.stopping() || ctx.currentPC.get() != p; };
  bool slowShown = false, noAnswerShown = false;
  for (;;) {
    if (superseded()) return;
    linknet::Line line = ctx.outside.line(ctx.net, p);
    Duration wait = testWait ? Duration(testWait) : line.Patience(4s);
    Duration notice = 12s;
    if (line.Slow()) {
      notice = std::max<Duration>(12s, 2 * wait);
      if (!slowShown && !noAnswerShown) {
        logf("line to {}: {} (slow: page wait {})", p, line.String(), durationText(wait));
        showStatus(ctx.window, [p, line] { return htmlEscape(slowLineText(p, line)); });
        slowShown = true;
      }
    }
    if (ctx.outside.pageAnswers(address, wait, ctx.service().userAgent, ctx.stopToken())) {
      if (superseded()) return;
      std::string url = address;
      std::string chosen = ctx.languages.chosen();
      if (texts::isLanguage(chosen)) url += "?lang=" + chosen;
      ctx.window.onWindow([url](platform::Window& w) { w.navigate(url); });
      return;
    }
    if (superseded()) return;
    std::string coordinator;
    if (auto cfg = readConfig()) coordinator = cfg->controlURL;
    auto up = ctx.outside.uplink(coordinator, ctx.stopToken());
    if (superseded()) return;
    if (up != linknet::uplinkFine) {
      showStatusText(ctx.window, up == linknet::uplinkServiceDown ? "service_down" : "no_internet");
      if (!ctx.pause(3s)) return;
      slowShown = noAnswerShown = false;
      continue;
    }
    if (!noAnswerShown && ctx.clock() - start > notice) {
      showStatus(ctx.window, [p] { return noAnswerPage(p); });
      noAnswerShown = true;
    }
    if (!ctx.pause(noAnswerShown ? 5s : 2s)) return;
  }
}

}  // namespace tvx::app
