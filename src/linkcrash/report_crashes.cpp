#include "linkcrash/report_crashes.h"

#include "core/log.h"
#include "core/settings.h"
#include "linkauth/account.h"
#include "linkcrash/reports.h"
#include "platform/system_facts.h"

namespace tvx::linkcrash {

Origin originOf(const ReportSite& site) {
  Origin o;
  o.platform = settings()->platform;
  o.version = site.version;
  o.device = platform::hostName();
  o.os = settings()->systemText.empty() ? platform::systemText() : settings()->systemText;
  // A signed-out account still names its e-mail.
  o.email = linkauth::Load(site.accountStore).account.email;
  return o;
}

void reportCrashes(const ReportSite& site) {
  if (Pending(site.supportDir).empty()) return;
  // The count and the error are tested separately, so a run that sent some reports and then failed
  // logs both.
  auto [sent, err] = SendPending(site.supportDir, originOf(site), site.service);
  if (sent > 0) logf("crash reports sent: {}", sent);
  if (!err) logf("crash reports: {} (kept for next time)", err.error().text());
}

}  // namespace tvx::linkcrash
