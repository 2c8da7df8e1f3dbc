#include "app/signin.h"

#include "app/context.h"
#include "platform/paths.h"
#include "linkauth/service.h"

namespace tvx::app {

std::string signIn(AppContext& ctx, const std::string& email, const std::string& password) {
  // The context's quit, which comes before its job goes, ends a sign-in under way.
  static_cast<void>(ctx.signIn.Start(
      [&ctx, email, password] { return signInNow(ctx.signedIn, email, password, ctx.service()); }));
  return "";
}

linkjob::Result signInResult(AppContext& ctx) { return ctx.signIn.Poll(); }

std::string signInNow(Queue<bool>& signedIn, const std::string& email, const std::string& password,
                      const linkauth::Service& service) {
  auto [account, err] = linkauth::SignIn(supportPath("account"), email, password, service);
  if (!err) return err.error().text();
  signedIn.tryPut(true);
  return "";
}

std::string signIn(const std::string& email, const std::string& password) { return signIn(*app(), email, password); }

linkjob::Result signInResult() { return signInResult(*app()); }

std::string signInNow(const std::string& email, const std::string& password) {
  auto ctx = app();
  return signInNow(ctx->signedIn, email, password, ctx->service());
}

}  // namespace tvx::app
