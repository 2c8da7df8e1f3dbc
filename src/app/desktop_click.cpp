#include "app/desktop_click.h"

#include <fmt/format.h>

#include "app/context.h"
#include "app/credentials.h"
#include "app/current_pc.h"
#include "app/window_handle.h"
#include "core/log.h"
#include "core/text.h"
#include "linkui/desktop_failure.h"
#include "linkui/size_history.h"
#include "texts/texts.h"

namespace tvx::app {

std::optional<SizeUse> usualWindowSize(const DesktopSettings& s) {
  if (!s.size_history || s.size_history->empty()) return std::nullopt;
  // Looks at the first entry alone, so the history has to be kept with the most used size in
  // front. 3599 seconds gives nothing, 3600 gives the size.
  const SizeUse& first = s.size_history->front();
  if (first.seconds < 3600) return std::nullopt;
  return first;
}

// The most the bundle's desktop client takes from its standard input.
constexpr std::size_t passwordLimit = 255;

std::string passwordProblem(const std::string& password) {
  // The arguments travel one per line, so a line break would split the password in two.
  if (password.find_first_of("\r\n") != std::string::npos) return "it holds a line break";
  if (password.find('\0') != std::string::npos) return "it holds a NUL character";
  // Counts bytes, not characters: 128 two-byte letters make 256 and are refused.
  if (password.size() > passwordLimit) {
    return fmt::format("it is longer than {} bytes", passwordLimit);
  }
  return "";
}

void DesktopClicks::markAsked(const std::string& pc) {
  std::lock_guard lock(mu_);
  asked_.insert(pc);
}

bool DesktopClicks::asked(const std::string& pc) {
  std::lock_guard lock(mu_);
  return asked_.count(pc) > 0;
}

std::map<std::string, std::string> DesktopClicks::desktopClick() {
  DesktopSettings s = loadDesktopSettings();
  const std::string pc = currentPC();
  if (!s.fullscreen && !asked(pc)) {
    if (auto usual = usualWindowSize(s); usual && (usual->w != s.window.W || usual->h != s.window.H)) {
      markAsked(pc);
      logf("desktop window: remembered {}x{}, the usual one is {}x{} ({} s): asking", s.window.W, s.window.H, usual->w,
           usual->h, usual->seconds);
      return {{"state", "usual"},
              {"size", fmt::format("{}x{}", usual->w, usual->h)},
              {"used",
               linkui::UsedLabel(usual->seconds, app()->languages.text("unit_h"), app()->languages.text("unit_min"))}};
    }
  }
  Credentials c = loadCredentials(pc);
  if (c.found) {
    launcher_.startDesktop(c.user, c.password);
    return {{"state", "ok"}};
  }
  return {{"state", "ask"}, {"user", s.last_user}};
}

bool DesktopClicks::usualSize(bool yes) {
  const std::string pc = currentPC();
  markAsked(pc);
  if (!yes) return true;
  DesktopSettings s = loadDesktopSettings();
  // The size is worked out again from the settings instead of being taken from the page; false
  // means there is no longer one to apply.
  auto usual = usualWindowSize(s);
  if (!usual) return false;
  s.window.W = usual->w;
  s.window.H = usual->h;
  (void)saveDesktopSettings(s);
  logf("desktop window: put back to the usual {}x{}", usual->w, usual->h);
  return true;
}

void DesktopClicks::desktopWith(const std::string& userIn, const std::string& password, bool remember) {
  const std::string user = trimSpace(userIn);
  const std::string pc = currentPC();
  DesktopSettings s = loadDesktopSettings();
  s.last_user = user;
  (void)saveDesktopSettings(s);
  if (user.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    logf("desktop: the user name for {} holds a line break: not opened", pc);
    std::string script = linkui::RejectedScript(user, fillText(app()->languages.text("rejected"), {toUpper(pc)}));
    onWindow([script](platform::Window& w) { w.runScript(script); });
    return;
  }
  if (std::string why = passwordProblem(password); !why.empty()) {
    logf("desktop: the password for {} cannot be handed to the desktop program: {}", pc, why);
    std::string script = linkui::RejectedScript(user, fillText(app()->languages.text("rejected"), {toUpper(pc)}));
    onWindow([script](platform::Window& w) { w.runScript(script); });
    return;
  }
  if (remember) {
    if (auto st = saveCredentials(pc, user, password); !st.ok()) logf("credentials: {}", st.error().text());
  }
  launcher_.startDesktop(user, password);
}

}  // namespace tvx::app
