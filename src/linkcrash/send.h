#pragma once
// Sending reports to the Tavrix service.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace tvx::linkcrash {

// Who sends: the members that every report carries besides its own.
struct Origin {
  std::string platform;
  std::string version;
  std::string device;
  std::string os;
  std::string email;
};

// The service's base address (empty: the build's), the limit of one request, and a stop that
// ends the sending at once, keeping what is unsent.
struct Service {
  std::string base;
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  std::stop_token stop;
};

// The JSON object of one report, its eight members in order.
json::Json reportObject(std::string_view kind, std::string_view text, std::chrono::system_clock::time_point when,
                        const Origin& from);

// POSTs one report to the service's /api/crash. Only 200 counts as received; another status is
// the error "the Tavrix service answered N", and a transport error comes back unchanged.
Status Send(std::string_view kind, std::string_view text, std::chrono::system_clock::time_point when,
            const Origin& from, const Service& to = {});

struct SendOutcome {
  int sent = 0;
  Status err;
};

// Sends the waiting reports oldest first, deleting each one the service received. A report that
// cannot be read is skipped and stays; the first failure to send stops, keeping it and the rest.
SendOutcome SendPending(const std::string& supportDir, const Origin& from, const Service& to = {});

}  // namespace tvx::linkcrash
