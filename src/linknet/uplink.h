#pragma once
// Tells a machine without internet from a coordination server that does not answer.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "linknet/resolver.h"

namespace tvx::linknet {

enum Uplink { uplinkFine = 0, uplinkServiceDown = 1, uplinkOffline = 2 };

// Opens a TCP connection to "host:port" within the limit, names found through the stub
// resolver, and closes it again; true when it opened.
bool dialProbe(const std::string& address, std::chrono::milliseconds limit);
bool dialProbe(const std::string& address, std::chrono::milliseconds limit, const StubResolver& resolver);

using ProbeFn = std::function<bool(const std::string& address, std::chrono::milliseconds limit)>;

struct UplinkChecks {
  std::vector<std::string> internetEndpoints;  // "host:port" of well-known public services
  std::chrono::milliseconds coordinatorLimit{8000};
  std::chrono::milliseconds internetLimit{6000};
  ProbeFn probe;  // dialProbe when empty
  // Ends the check early, answering uplinkFine; a probe under way finishes on its own.
  std::stop_token stop;
};

// Probes the coordination server of the URL twice, then the internet endpoints of the build's
// settings all at once.
Uplink CheckUplink(const std::string& url, std::stop_token stop = {});
Uplink CheckUplink(const std::string& url, const UplinkChecks& checks);

}  // namespace tvx::linknet
