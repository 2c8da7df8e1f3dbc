/*
 * Resolves a host name to numeric addresses of one family, asking c-ares first and a built-in
 * table when that gives none. lookupName takes the table from the current settings and hands it to
 * lookupNameWith together with systemLookup. Numeric addresses and malformed names are settled in
 * lookupThroughSystem before a c-ares channel is made.
 */
#include "linknet/lookup.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/settings.h"
#include "core/text.h"
#include "linknet/ares_lookup.h"

namespace tvx::linknet {

const ErrorId ErrNoSuchHost{"no such host"};

namespace {

using namespace std::chrono_literals;

constexpr auto systemLimit = 4s;

bool isIPv4(const std::string& a) {
  in_addr v4{};
  return ::inet_pton(AF_INET, a.c_str(), &v4) == 1;
}

bool isIPv6(const std::string& a) {
  in6_addr v6{};
  return ::inet_pton(AF_INET6, a.c_str(), &v6) == 1;
}

// Host names are letters, digits, '-' and '_' in labels of 1 to 63; anything else (a zero
// byte above all, which would cut the name short inside c-ares) cannot name a host.
bool isHostName(const std::string& name) {
  std::string_view n = name;
  // Only one final dot is dropped: "a.b." passes, while "a.b.." still ends in an empty label and
  // fails at the last return.
  if (!n.empty() && n.back() == '.') n.remove_suffix(1);
  // 253 characters plus the first length byte and the final zero make the 255 bytes a DNS name may
  // take.
  if (n.empty() || n.size() > 253) return false;
  std::size_t label = 0;
  for (char c : n) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

Result<Addresses> lookupThroughSystem(const std::string* servers, Deadline deadline, const std::string& family,
                                      const std::string& name) {
  int af = familyOf(family);
  if (af == AF_UNSPEC) return Error(fmt::format("lookup {}: unknown network {}", name, family));
  // A numeric address is its own answer, as it is for the system's resolver.
  if (isIPv4(name) || isIPv6(name)) {
    // True when both sides agree: "::1" asked as IPv6 compares false with false and is returned,
    // asked as IPv4 it is no such host.
    if ((af == AF_INET) == isIPv4(name)) return Addresses{name};
    return Error(fmt::format("lookup {}: no such host", name), ErrNoSuchHost);
  }
  if (!isHostName(name)) return Error(fmt::format("lookup {}: no such host", name), ErrNoSuchHost);
  if (!aresReady()) return Error(fmt::format("lookup {}: the resolver library cannot start", name));
  ares_channel channel = nullptr;
  ares_options opts{};
  int status = ares_init_options(&channel, &opts, 0);
  if (status != ARES_SUCCESS) return Error(fmt::format("lookup {}: {}", name, ares_strerror(status)));
  if (servers) {
    status = ares_set_servers_ports_csv(channel, servers->c_str());
    if (status != ARES_SUCCESS) {
      // The channel exists by now, so this early return has to free it.
      ares_destroy(channel);
      return Error(fmt::format("lookup {}: name servers {}: {}", name, *servers, ares_strerror(status)));
    }
  }
  // One family is asked for, so the first result is the answer; front() needs the list not to be
  // empty.
  auto results = aresLookup(channel, deadline, {af}, name);
  return std::move(results.front());
}

}  // namespace

Result<Addresses> systemLookup(Deadline deadline, const std::string& family, const std::string& name) {
  return lookupThroughSystem(nullptr, deadline, family, name);
}

Result<Addresses> systemLookupVia(const std::string& servers, Deadline deadline, const std::string& family,
                                  const std::string& name) {
  return lookupThroughSystem(&servers, deadline, family, name);
}

Result<Addresses> lookupNameWith(const LookupFn& system, const AddressTable& table, Deadline deadline,
                                 const std::string& family, const std::string& name) {
  std::string n = name;
  // Table keys must be lower case without a final dot, or the find below misses them.
  if (!n.empty() && n.back() == '.') n.pop_back();
  n = toLower(n);

  // With 10 s left the system gets 4 s, with 2 s left it gets 2 s. The table needs no waiting, so
  // it can still answer after a time-out.
  Deadline systemDeadline = std::min(deadline, std::chrono::steady_clock::now() + systemLimit);
  auto found = system(systemDeadline, family, n);
  if (found.ok() && !found->empty()) return found;

  auto entry = table.find(n);
  if (entry != table.end()) {
    Addresses out;
    for (const auto& a : entry->second) {
      // For "ip4" this keeps IPv4 entries; for another family it keeps whatever is not IPv4.
      if ((family == "ip4") == isIPv4(a)) out.push_back(a);
    }
    // A listed name without an address of the family gives an empty success, not the system's
    // error.
    return out;
  }
  // Hands back the system's own result, so its error id reaches the caller.
  return found;
}

Result<Addresses> lookupName(Deadline deadline, const std::string& family, const std::string& name) {
  // Held for the whole lookup: the table is not copied, and a change of settings cannot free it.
  const auto current = settings();
  return lookupNameWith(systemLookup, current->builtInAddresses, deadline, family, name);
}

// The function is registered, not a table, so each lookup reads the settings of that moment.
void UseBuiltInAddresses(NodeSettings& library) { library.setResolverOnce(lookupName); }

}  // namespace tvx::linknet
