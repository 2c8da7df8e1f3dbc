#include "app/signin.h"

#include "app/context.h"
#include "platform/paths.h"
#include "linkauth/service.h"

namespace tvx::app {

std::string signIn(AppContext& ctx, const std::string& email, const std::string& password) {
  static_cast<void>(ctx.signIn.Start([&ctx, email, password](std::stop_token stop) {
    return signInNow(ctx.signedIn, email, password, stop);
  }));
  return "";
}

linkjob::Result signInResult(AppContext& ctx) { return ctx.signIn.Poll(); }

std::string signInNow(Queue<bool>& signedIn, const std::string& email, const std::string& password,
                      std::stop_token stop) {
  linkauth::Service service;
  service.stop = stop;
  auto [account, err] = linkauth::SignIn(supportPath("account"), email, password, service);
  if (!err) return err.error().text();
  signedIn.tryPut(true);
  return "";
}

std::string signIn(const std::string& email, const std::string& password) { return signIn(*app(), email, password); }

linkjob::Result signInResult() { return signInResult(*app()); }

std::string signInNow(const std::string& email, const std::string& password) {
  auto ctx = app();
  return signInNow(ctx->signedIn, email, password, ctx->stopToken());
}

}  // namespace tvx::app
