#include "app/signin.h"

#include "app/signals.h"
#include "linkauth/service.h"
#include "platform/paths.h"

namespace tvx::app {

// Never destroyed: a sign-in still waiting on the network must not hold up the exit.
linkjob::Job& signInJob() {
  static auto* job = new linkjob::Job;
  return *job;
}

std::string signIn(const std::string& email, const std::string& password) {
  static_cast<void>(signInJob().Start([email, password] { return signInNow(email, password); }));
  return "";
}

linkjob::Result signInResult() { return signInJob().Poll(); }

std::string signInNow(const std::string& email, const std::string& password) {
  auto [account, err] = linkauth::SignIn(supportPath("account"), email, password);
  if (!err) return err.error().text();
  signedInSignal().tryPut(true);
  return "";
}

}  // namespace tvx::app
