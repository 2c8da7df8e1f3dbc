#pragma once
// Sending the reports that earlier runs and desktop sessions left, with this machine's details.
#include <string>

#include "linkcrash/send.h"

namespace tvx::linkcrash {

// Where the reports and the account are, and what the app calls itself.
struct ReportSite {
  std::string supportDir;
  std::string accountStore;  // the account folder, for the e-mail
  std::string version;
  Service service;
};

// The machine's details: the build's platform word, host name, system text, the stored e-mail.
Origin originOf(const ReportSite& site);

// Sends what is pending and logs the outcome; does nothing when nothing waits.
void reportCrashes(const ReportSite& site);

}  // namespace tvx::linkcrash
