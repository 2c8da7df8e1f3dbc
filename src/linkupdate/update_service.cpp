/*
 * Picks the update address from the app's settings, then lets the environment override the address
 * and the stall period; empty or unreadable values leave the earlier choice in place.
 */
#include "linkupdate/update_service.h"

#include <charconv>

#include "core/settings.h"
#include "platform/process.h"

namespace tvx::linkupdate {

UpdateService updateServiceFromEnv() {
  UpdateService s;
  auto current = settings();
  // Trailing slashes go only after the override below, so both sources end up without one.
  s.serviceBase = current->updateService.empty() ? current->authService : current->updateService;
  if (auto v = process::getenv("TAVRIX_UPDATE_SERVICE"); v && !v->empty()) s.serviceBase = *v;
  while (!s.serviceBase.empty() && s.serviceBase.back() == '/') s.serviceBase.pop_back();
  if (auto v = process::getenv("TAVRIX_UPDATE_STALL")) {
    long n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // Whole seconds only; anything else keeps the default.
    if (ec == std::errc() && end == v->data() + v->size() && n > 0 && n < 1000000) s.stallAfter = std::chrono::seconds(n);
  }
  return s;
}

}  // namespace tvx::linkupdate
