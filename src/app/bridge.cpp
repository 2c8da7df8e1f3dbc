#include "app/bridge.h"

#include "app/bind.h"
#include "app/credentials.h"
#include "app/current_pc.h"
#include "app/desktop_settings.h"
#include "app/knock.h"
#include "app/languages.h"
#include "app/pc_choice.h"
#include "app/signals.h"
#include "app/signin.h"
#include "app/version.h"
#include "core/settings.h"
#include "core/text.h"
#include "legal/legal.h"
#include "linkauth/service.h"
#include "platform/keys.h"
#include "texts/texts.h"

namespace tvx::app {

void bindPageFunctions(platform::Window& w, DesktopClicks& desktop, AppUpdate& update) {
  bindFn(w, "tavrixDesktopClick", [&desktop] { return desktop.desktopClick(); });
  bindFn(w, "tavrixKnockNow", [] { knockAgain(knockAgainSignal()); });
  bindFn(w, "tavrixUsualSize", [&desktop](bool yes) { return desktop.usualSize(yes); });
  bindFn(w, "tavrixDesktopWith", [&desktop](std::string user, std::string password, bool remember) {
    desktop.desktopWith(user, password, remember);
  });
  bindFn(w, "tavrixDesktopSettings", [] { return loadDesktopSettings(); });
  bindFn(w, "tavrixSaveDesktopSettings", [](DesktopSettings s) { return savePageSettings(std::move(s)); });
  bindFn(w, "tavrixForgetPassword", [] { return forgetPassword(); });
  bindFn(w, "tavrixHasPassword", [] { return hasPassword(); });
  bindFn(w, "tavrixPageLang", [](std::string code) { texts::rememberPageLang(code); });
  bindFn(w, "tavrixChoosePC", [](std::string name) { choosePC(name); });
  bindFn(w, "tavrixSelectPC", [](std::string name) { selectPC(name); });
  bindFn(w, "tavrixDictate", [] { return platform::tvx_start_dictation() == 1; });
  bindFn(w, "tavrixMachineCount", [] { return machineCount(); });
  bindFn(w, "tavrixCurrentPC", [] { return toUpper(currentPC()); });
  bindFn(w, "tavrixVersion", [] { return std::string(kVersion); });
  bindFn(w, "tavrixUpdateCheck", [&update] { return update.updateCheck(); });
  bindFn(w, "tavrixUpdate", [&update] { return update.startUpdate(); });
  bindFn(w, "tavrixUpdateState", [&update] { return linkupdate::toJson(update.updateState()); });
  bindFn(w, "tavrixContract", []() -> Result<std::string> { return legal::Text(); });
  bindFn(w, "tavrixSignIn", [](std::string email, std::string password) { return signIn(email, password); });
  bindFn(w, "tavrixSignInResult", [] { return signInResult().toJson(); });
  bindFn(w, "tavrixSetLanguage", [](std::string code) { setLanguage(code); });
  linkauth::setUserAgent(std::string(kProductName) + " (" + settings()->userAgentWord + ") " + std::string(kVersion));
  bindFn(w, "tavrixChoosePage", [] { choosePage(); });
}

}  // namespace tvx::app
