#pragma once
// Runs one address lookup on a c-ares channel until it answers or the deadline passes.
#include <ares.h>

#include <string>
#include <vector>

#include "linknet/lookup.h"

namespace tvx::linknet {

// Initialises the c-ares library once per process; false when it cannot be.
bool aresReady();

// Looks the name up once per family (AF_INET or AF_INET6), all at the same time, and then
// destroys the channel. Each answer is the addresses as text, or the error of the lookup:
// ErrNoSuchHost for a name without addresses, "i/o timeout" when the deadline passed.
std::vector<Result<Addresses>> aresLookup(ares_channel channel, Deadline deadline, const std::vector<int>& families,
                                          const std::string& name);

// "ip4" -> AF_INET, "ip6" -> AF_INET6, anything else -> AF_UNSPEC.
int familyOf(const std::string& family);

}  // namespace tvx::linknet
