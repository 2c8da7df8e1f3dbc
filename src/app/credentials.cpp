/*
 * Keeps one account and password per PC in the platform's secret store, under a service name that
 * ends in the PC's name. The two form helpers act on whatever currentPC() returns at that moment.
 */
#include "app/credentials.h"

#include "app/current_pc.h"
#include "core/log.h"
#include "platform/secrets.h"

namespace tvx::app {

std::string credentialsService(const std::string& pc) { return "Tavrix/desktop/" + pc; }

Status saveCredentials(const std::string& pc, const std::string& user, const std::string& password) {
  return platform::saveSecret(credentialsService(pc), user, password);
}

Credentials loadCredentials(const std::string& pc) {
  auto found = platform::findSecret(credentialsService(pc));
  if (!found) {
    logf("credentials: {}", found.error().text());
    return {};
  }
  // A missing secret and one with an empty account both count as not found, so found being true
  // implies a user name.
  if (!*found || found->value().account.empty()) return {};
  return {found->value().account, found->value().password, true};
}

void forgetCredentials(const std::string& pc) {
  if (auto st = platform::deleteSecret(credentialsService(pc)); !st.ok()) logf("credentials: {}", st.error().text());
}

bool forgetPassword() {
  forgetCredentials(currentPC());
  return true;
}

bool hasPassword() { return loadCredentials(currentPC()).found; }

}  // namespace tvx::app
