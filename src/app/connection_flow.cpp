#include "app/connection_flow.h"

#include <system_error>
#include <thread>

#include "app/config.h"
#include "app/connect.h"
#include "app/current_pc.h"
#include "app/node_watch.h"
#include "app/pc_choice.h"
#include "app/pc_page.h"
#include "app/redraw.h"
#include "app/requested_desktop.h"
#include "app/signals.h"
#include "app/status_page.h"
#include "app/version.h"
#include "core/log.h"
#include "core/per_pc_names.h"
#include "core/text.h"
#include "linkauth/account.h"
#include "linknet/uplink.h"
#include "linkui/sign_in_page.h"
#include "platform/paths.h"
#include "texts/texts.h"

using namespace std::chrono_literals;

namespace tvx::embedded {
std::string_view logo_png();
}

namespace tvx::app {
namespace {

void drawSignIn(const std::string& email, const std::string& notice) {
  redraw([email, notice](platform::Window& w) {
    std::string shown = notice.empty() ? notice : texts::text(notice);
    w.setHtml(linkui::SignInPage(embedded::logo_png(), texts::All(), kVersion, email, shown));
  });
}

}  // namespace

namespace {

// Signs in when needed, waits for the internet and brings the node up, round after round until
// it is up; answers the time the last connect took.
Duration joinOffice(const std::string& coordinator) {
  std::string noticeKey;  // a text key, looked up when the page is drawn
  for (;;) {
    auto loaded = linkauth::Load(supportPath("account"));
    if (loaded.account.session.empty()) {
      drawSignIn(loaded.account.email, noticeKey);
      signedInSignal().take();
      noRedraw();
      showStatusText("connecting");
      noticeKey.clear();
    }
    switch (linknet::CheckUplink(coordinator)) {
      case linknet::uplinkOffline:
        showStatusText("no_internet");
        do {
          std::this_thread::sleep_for(3s);
        } while (linknet::CheckUplink(coordinator) == linknet::uplinkOffline);
        showStatusText("connecting");
        break;
      case linknet::uplinkServiceDown:
        logf("line: internet yes, coordinator {} not answering", coordinator);
        showStatusText("service_down");
        break;
      default:
        break;
    }
    auto result = connect();
    if (result.ok()) return *result;
    const Error& err = result.error();
    logf("network: {}", err.text());
    if (isError(err, ErrNeedsNewKey)) continue;
    if (isError(err, linkauth::ErrSignedOut)) {
      linkauth::Forget(supportPath("account"), supportPath("net-person"));
      noticeKey = "acc_out";
      continue;
    }
    std::string text = err.text();
    showStatus([text] { return texts::text("could_not") + "<br><br><small>" + htmlEscape(text) + "</small>"; });
    std::this_thread::sleep_for(5s);
  }
}

// For the life of the app: when the office removes this device's node, the node never comes
// back by itself. It is dropped and joined again from the network key, as at a start with a
// removed node, and the current PC's page is shown again.
void keepJoined(const std::string& coordinator) {
  for (;;) {
    if (!waitForLostLogin(netNode())) return;
    logf("network: {}", Error(ErrNeedsNewKey).text());
    forgetNode();
    showStatusText("connecting");
    logf("connected in {} ms", wholeMillis(joinOffice(coordinator)));
    // Without a current PC the first choice is still under way; its next round finds the node.
    std::string pc = currentPC();
    if (pc.empty()) continue;
    if (auto f = forwarder()) f->SetPC(pc);
    showConnectingTo(pc);
    try {
      std::thread(showPage).detach();
    } catch (const std::system_error& e) {
      logf("network: cannot show the page of {}: {}", pc, e.what());
    }
  }
}

}  // namespace

void connectionFlow(const std::function<void(const std::string& pc)>& requestDesktop) {
  std::string coordinator;
  if (auto cfg = readConfig()) coordinator = cfg->controlURL;
  Duration took = joinOffice(coordinator);
  logf("connected in {} ms", wholeMillis(took));
  // The refresh and the watch of the node live as long as the app; they end with the process.
  try {
    std::thread([] { refreshMachines(std::stop_token{}); }).detach();
  } catch (const std::system_error& e) {
    logf("network: cannot refresh the PC list: {}", e.what());
  }
  try {
    std::thread([coordinator] { keepJoined(coordinator); }).detach();
  } catch (const std::system_error& e) {
    logf("network: cannot watch the node: {}", e.what());
  }
  // The requested desktop (--desktop) opens beside the choice of the PC; the request returns
  // at once and waits for the current PC on a task of its own.
  if (std::string asked = requestedDesktop(); !asked.empty() && requestDesktop) {
    if (isPCName(asked)) {
      requestDesktop(asked);
    } else {
      logf("dock: {} is not a PC name", tvx::quoted(asked));
    }
  }
  std::string pc = pickPC(false);
  usePC(pc);
  showConnectingTo(pc);
  showPage();
}

void startConnectionFlow(std::function<void(const std::string& pc)> requestDesktop) {
  try {
    std::thread([requestDesktop = std::move(requestDesktop)] { connectionFlow(requestDesktop); }).detach();
  } catch (const std::system_error& e) {
    std::string text = e.what();
    logf("network: {}", text);
    showStatus([text] { return texts::text("could_not") + "<br><br><small>" + htmlEscape(text) + "</small>"; });
  }
}

}  // namespace tvx::app
