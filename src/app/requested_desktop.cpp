/*
 * One mutex guards the requested name; the getter returns a copy, empty until one is set.
 */
#include "app/requested_desktop.h"

#include <mutex>

namespace tvx::app {
namespace {
std::mutex mu;
std::string requested;
}  // namespace

void setRequestedDesktop(std::string pc) {
  std::lock_guard lock(mu);
  requested = std::move(pc);
}

std::string requestedDesktop() {
  std::lock_guard lock(mu);
  return requested;
}

}  // namespace tvx::app
