/*
 * Connects the page's JavaScript calls to the app, one named function per binding. bindFn decodes
 * the arguments from the lambda's parameter types and turns its return value into a promise, so
 * changing a lambda's signature changes what the page must send.
 */
#include "app/bridge.h"

#include "app/bind.h"
#include "app/credentials.h"
#include "app/context.h"
#include "app/desktop_settings.h"
#include "app/knock.h"
#include "app/languages.h"
#include "app/pc_choice.h"
#include "app/signin.h"
#include "app/version.h"
#include "core/settings.h"
#include "core/text.h"
#include "legal/legal.h"
#include "linkauth/service.h"
#include "platform/keys.h"
#include "texts/texts.h"

namespace tvx::app {

// The lambdas keep references to ctx, desktop and update, so all three must outlive the window's
// last page call.
void bindPageFunctions(platform::Window& w, AppContext& ctx, DesktopClicks& desktop, AppUpdate& update) {
  bindFn(w, "tavrixDesktopClick", [&desktop] { return desktop.desktopClick(); });
  bindFn(w, "tavrixKnockNow", [&ctx] { knockAgain(ctx.knockAgain); });
  bindFn(w, "tavrixUsualSize", [&desktop](bool yes) { return desktop.usualSize(yes); });
  // This returns nothing, so the promise resolves with null once desktopWith returns, whatever
  // came of the request; only an exception rejects it.
  bindFn(w, "tavrixDesktopWith", [&desktop](std::string user, std::string password, bool remember) {
    desktop.desktopWith(user, password, remember);
  });
  bindFn(w, "tavrixDesktopSettings", [] { return loadDesktopSettings(); });
  bindFn(w, "tavrixSaveDesktopSettings", [](DesktopSettings s) { return savePageSettings(std::move(s)); });
  bindFn(w, "tavrixForgetPassword", [] { return forgetPassword(); });
  bindFn(w, "tavrixHasPassword", [] { return hasPassword(); });
  bindFn(w, "tavrixPageLang", [&ctx](std::string code) { ctx.languages.rememberPageLang(code); });
  bindFn(w, "tavrixChoosePC", [&ctx](std::string name) { choosePC(ctx, name); });
  bindFn(w, "tavrixSelectPC", [&ctx](std::string name) { selectPC(ctx, name); });
  // Only a return of exactly 1 reaches the page as true.
  bindFn(w, "tavrixDictate", [] { return platform::tvx_start_dictation() == 1; });
  bindFn(w, "tavrixMachineCount", [&ctx] { return machineCount(ctx); });
  bindFn(w, "tavrixCurrentPC", [&ctx] { return toUpper(ctx.currentPC.get()); });
  bindFn(w, "tavrixVersion", [] { return std::string(kVersion); });
  bindFn(w, "tavrixUpdateCheck", [&update] { return update.updateCheck(); });
  bindFn(w, "tavrixUpdate", [&update] { return update.startUpdate(); });
  bindFn(w, "tavrixUpdateState", [&update] { return linkupdate::toJson(update.updateState()); });
  // The stated return type sends the text through the Result branch, where an error rejects the
  // promise with its own text.
  bindFn(w, "tavrixContract", []() -> Result<std::string> { return legal::Text(); });
  bindFn(w, "tavrixSignIn", [&ctx](std::string email, std::string password) {
    return signIn(ctx, email, password);
  });
  bindFn(w, "tavrixSignInResult", [&ctx] { return signInResult(ctx).toJson(); });
  bindFn(w, "tavrixSetLanguage", [](std::string code) { setLanguage(code); });
  // Composed once, when the functions are bound, in the form "product (word) version"; a later
  // change of the settings would not reach it.
  ctx.appUserAgent.set(std::string(kProductName) + " (" + settings()->userAgentWord + ") " + std::string(kVersion));
  bindFn(w, "tavrixChoosePage", [&ctx] { choosePage(ctx); });
}

}  // namespace tvx::app
