#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/app_log.h"
#include "app/bridge.h"
#include "app/command_line.h"
#include "app/connect.h"
#include "app/connection_flow.h"
#include "app/context.h"
#include "app/crash_reports.h"
#include "app/current_pc.h"
#include "app/desktop_click.h"
#include "app/desktop_guard.h"
#include "app/desktop_launch.h"
#include "app/diagnostic_choice.h"
#include "app/diagnostic_modes.h"
#include "app/dock_socket.h"
#include "app/languages.h"
#include "app/page_scripts.h"
#include "app/request_desktop.h"
#include "app/status_page.h"
#include "app/update_install.h"
#include "app/version.h"
#include "app/window_handle.h"
#include "core/close_within.h"
#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "legal/legal.h"
#include "linkcrash/capture.h"
#include "linkcrash/watchdog.h"
#include "platform/limits.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "texts/texts.h"

namespace tvx::app {
namespace {

bool automationWanted(const CommandLine& cl) {
  if (cl.automation || settings()->automation) return true;
  const char* env = std::getenv("TAVRIX_AUTOMATION");
  return env && std::string(env) == "1";
}

int runApp(const CommandLine& cl) {
  // The support folder and the log; every failure here is silent and leaves the log on stderr.
  const std::string support = supportDir();
  (void)files::makeDirs(support, 0700);
  AppLog appLog(support);
  platform::raiseFileLimit();

  // The running app's state; its tasks are stopped and joined before this function returns.
  auto ctx = std::make_shared<AppContext>();
  InstalledContext installed(ctx);

  // Crash capture, then the reports that earlier runs left, sent on a task of the app's.
  linkcrash::Capture crashCapture;
  if (auto st = crashCapture.start(support); !st) logf("crash capture: {}", st.error().text());
  sendCrashReports(ctx->tasks);
  // Desktop clients that an earlier run left behind (its app killed before its guard ran).
  killOrphanDesktops();

  // The desktop sessions run on the app's tasks: quitting ends the client, and they are joined
  // with the rest.
  DesktopLauncher launcher(defaultLaunchParts(), ctx->tasks);
  AppUpdate update;
  auto desktopClicks = std::make_unique<DesktopClicks>(launcher);

  // The window, titled and sized.
  platform::WindowOptions opts;
  opts.appName = std::string(kProductName);
  opts.dataDir = support + "/webkit";
  opts.appVersion = std::string(kVersion);
  opts.automation = automationWanted(cl);
  // Besides the app's own pages, only the PC's page may call the app.
  opts.callerOrigins = {"http://127.0.0.1:8765"};
  auto created = platform::createWindow(opts);
  if (!created) {
    std::fprintf(stderr, "TavrixLink: cannot open the window: %s\n", created.error().text().c_str());
    return 1;
  }
  std::unique_ptr<platform::Window> window = std::move(created.value());
  window->setTitle(std::string(kProductName));
  window->setSize(464, 600);

  // The page functions, in the order of the bridge table; the desktop launch outlives the
  // window's calls into it.
  bindPageFunctions(*window, *ctx, *desktopClicks, update);

  // The chosen language from the settings, the page language from its file.
  loadLanguages(ctx->languages);

  // The start-of-page scripts, then the window becomes known process-wide.
  // A language change replaces the texts script in its place, so scripts never pile up.
  const int textsPlace = window->addStartScript(ctx->languages.Script());
  window->addStartScript(std::string(clickHookScript()));
  window->addStartScript(std::string(pageScript()));
  platform::Window* w = window.get();
  ctx->languages.setScriptInstaller([textsPlace](const std::string& script) {
    onWindow([textsPlace, script](platform::Window& win) { win.replaceStartScript(textsPlace, script); });
  });
  ctx->window.publish(w);

  // The first status page, set directly: the event loop does not run yet.
  window->setHtml(statusPage(ctx->languages.text("connecting")));

  // The window watchdog; a hang report names the PC and the running desktop client.
  linkcrash::WatchdogOptions watch;
  watch.supportDir = support;
  watch.dispatch = [w](std::function<void()> fn) { w->dispatch(std::move(fn)); };
  watch.limit = std::chrono::seconds(20);
  watch.extraText = [&launcher, &ctx = *ctx] {
    return hangContext(ctx.currentPC.get(), launcher.desktopProcess(), kVersion);
  };
  linkcrash::Watchdog watchdog(std::move(watch));

  // The dock socket, on which the PCs' own apps ask for their desktop; the requests it holds end
  // with `stop`.
  auto requests = std::make_shared<DesktopRequests>(
      defaultDesktopRequestParts(*ctx, [&launcher] { return launcher.desktopProcess(); }));
  DockListener dock([requests](const std::string& pc) { return requests->requestDesktop(pc); });
  dock.listenDock();

  // The PC whose desktop the command line asked for.
  ctx->requestedDesktop.set(cl.desktopPC);

  // The connection flow on a task of its own, or the choice-page check in its place.
  std::unique_ptr<ChoiceTrial> choiceTrial;
  if (cl.testChoice) {
    choiceTrial = std::make_unique<ChoiceTrial>();
  } else {
    startConnectionFlow(*ctx, [requests](const std::string& pc) { requests->requestDesktop(pc); });
  }

  // The event loop, until the window closes.
  window->run();
  const int status = choiceTrial ? choiceTrial->status() : 0;
  choiceTrial.reset();

  // Shutdown.
  watchdog.stop();
  dock.stop();
  requests->stop();
  ctx->languages.setScriptInstaller(nullptr);
  ctx->window.withdraw();
  // Every flow ends at its next wait; a node that hangs on close must not keep the app from
  // quitting, and once it is closed nothing waits on it any longer.
  ctx->stop();
  if (auto node = ctx->net.node()) CloseWithin([node] { node->close(); }, std::chrono::seconds(3));
  ctx->join();
  window.reset();
  appLog.close();
  return status;
}

}  // namespace

int runMain(const std::vector<std::string>& args) {
  CommandLine cl = parseCommandLine(args);
  switch (cl.mode) {
    case Mode::Contract: {
      auto text = legal::Text();
      if (!text) {
        std::fprintf(stderr, "TavrixLink: %s\n", text.error().text().c_str());
        return 1;
      }
      std::fwrite(text->data(), 1, text->size(), stdout);
      return 0;
    }
    case Mode::Version:
      std::printf("%s\n", std::string(kVersion).c_str());
      return 0;
    case Mode::App:
      break;
  }
  // The self tests and the in-place update end here; the normal start does not follow them.
  if (const DiagnosticMode* mode = matchDiagnosticMode(args)) return mode->run(args);
  return runApp(cl);
}

}  // namespace tvx::app
