#include "app/connection_flow.h"

#include <optional>

#include "app/config.h"
#include "app/connect.h"
#include "app/context.h"
#include "app/node_watch.h"
#include "app/pc_choice.h"
#include "app/pc_page.h"
#include "app/status_page.h"
#include "app/version.h"
#include "core/log.h"
#include "core/per_pc_names.h"
#include "core/text.h"
#include "linkauth/account.h"
#include "linkui/sign_in_page.h"
#include "platform/paths.h"
#include "texts/texts.h"

using namespace std::chrono_literals;

namespace tvx::embedded {
std::string_view logo_png();
}

namespace tvx::app {
namespace {

void drawSignIn(AppContext& ctx, const std::string& email, const std::string& notice) {
  ctx.redraw.redraw(ctx.window, [&langs = ctx.languages, email, notice](platform::Window& w) {
    std::string shown = notice.empty() ? notice : langs.text(notice);
    w.setHtml(linkui::SignInPage(embedded::logo_png(), langs.All(), kVersion, email, shown, langs.chosen()));
  });
}

void showCouldNot(AppContext& ctx, const std::string& text) {
  showStatus(ctx.window, [&langs = ctx.languages, text] {
    return langs.text("could_not") + "<br><br><small>" + htmlEscape(text) + "</small>";
  });
}

// Signs in when needed, waits for the internet and brings the node up, round after round until
// it is up; answers the time the last connect took, or nothing when the app quits first.
std::optional<Duration> joinOffice(AppContext& ctx, const std::string& coordinator) {
  std::string noticeKey;  // a text key, looked up when the page is drawn
  while (!ctx.stopping()) {
    auto loaded = linkauth::Load(supportPath("account"));
    if (loaded.account.session.empty()) {
      drawSignIn(ctx, loaded.account.email, noticeKey);
      if (!ctx.signedIn.take(ctx.stopToken())) return std::nullopt;
      ctx.redraw.forget();
      showStatusText(ctx.window, "connecting");
      noticeKey.clear();
    }
    switch (ctx.outside.uplink(coordinator, ctx.stopToken())) {
      case linknet::uplinkOffline:
        showStatusText(ctx.window, "no_internet");
        do {
          if (!ctx.pause(3s)) return std::nullopt;
        } while (ctx.outside.uplink(coordinator, ctx.stopToken()) == linknet::uplinkOffline);
        showStatusText(ctx.window, "connecting");
        break;
      case linknet::uplinkServiceDown:
        logf("line: internet yes, coordinator {} not answering", coordinator);
        showStatusText(ctx.window, "service_down");
        break;
      default:
        break;
    }
    if (ctx.stopping()) return std::nullopt;
    auto result = ctx.outside.connect(ctx.net, ctx.service());
    if (result.ok()) return *result;
    const Error& err = result.error();
    logf("network: {}", err.text());
    if (isError(err, ErrNeedsNewKey)) continue;
    if (isError(err, linkauth::ErrSignedOut)) {
      linkauth::Forget(supportPath("account"), supportPath("net-person"));
      noticeKey = "acc_out";
      continue;
    }
    showCouldNot(ctx, err.text());
    if (!ctx.pause(5s)) return std::nullopt;
  }
  return std::nullopt;
}

// For the life of the app: when the office removes this device's node, the node never comes
// back by itself. It is dropped and joined again from the network key, as at a start with a
// removed node, and the current PC's page is shown again.
void keepJoined(AppContext& ctx, const std::string& coordinator) {
  while (!ctx.stopping()) {
    if (!ctx.outside.lostLogin(ctx.net.node(), ctx.stopToken())) return;
    logf("network: {}", Error(ErrNeedsNewKey).text());
    forgetNode(ctx.net);
    showStatusText(ctx.window, "connecting");
    auto took = joinOffice(ctx, coordinator);
    if (!took) return;
    logf("connected in {} ms", wholeMillis(*took));
    // Without a current PC the first choice is still under way; its next round finds the node.
    std::string pc = ctx.currentPC.get();
    if (pc.empty()) continue;
    if (auto f = ctx.net.forwarder()) f->SetPC(pc);
    showConnectingTo(ctx, pc);
    if (!ctx.tasks.start([&ctx](std::stop_token) { showPage(ctx); })) {
      logf("network: cannot show the page of {}", pc);
    }
  }
}

}  // namespace

void connectionFlow(AppContext& ctx, const std::function<void(const std::string& pc)>& requestDesktop) {
  std::string coordinator;
  if (auto cfg = readConfig()) coordinator = cfg->controlURL;
  auto took = joinOffice(ctx, coordinator);
  if (!took) return;
  logf("connected in {} ms", wholeMillis(*took));
  // The refresh and the watch of the node live as long as the app.
  if (!ctx.tasks.start([&ctx](std::stop_token) { refreshMachines(ctx); })) {
    logf("network: cannot refresh the PC list");
  }
  if (!ctx.tasks.start([&ctx, coordinator](std::stop_token) { keepJoined(ctx, coordinator); })) {
    logf("network: cannot watch the node");
  }
  // The requested desktop (--desktop) opens beside the choice of the PC; the request returns
  // at once and waits for the current PC on a task of its own.
  if (std::string asked = ctx.requestedDesktop.get(); !asked.empty() && requestDesktop) {
    if (isPCName(asked)) {
      requestDesktop(asked);
    } else {
      logf("dock: {} is not a PC name", tvx::quoted(asked));
    }
  }
  std::string pc = pickPC(ctx, false);
  if (pc.empty()) return;
  usePC(ctx, pc);
  showConnectingTo(ctx, pc);
  showPage(ctx);
}

void startConnectionFlow(AppContext& ctx, std::function<void(const std::string& pc)> requestDesktop) {
  bool started = ctx.tasks.start(
      [&ctx, requestDesktop = std::move(requestDesktop)](std::stop_token) { connectionFlow(ctx, requestDesktop); });
  if (!started) {
    logf("network: cannot start the connection flow");
    showCouldNot(ctx, "cannot start the connection flow");
  }
}

}  // namespace tvx::app
