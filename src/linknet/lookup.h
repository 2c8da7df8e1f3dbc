#pragma once
// Name lookups with deadlines: the system's resolver first, then the built-in addresses of the
// service's own host names, so the node and the update service stay reachable when the
// machine's DNS gives nothing for them.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "linknet/node.h"
#include "linknet/node_settings.h"
#include "linknet/socket.h"

namespace tvx::linknet {

// The DNS "not found" answer: the name does not exist, or has no address of the asked family.
extern const ErrorId ErrNoSuchHost;

using Addresses = std::vector<std::string>;
using AddressTable = std::map<std::string, std::vector<std::string>>;

// The system's resolver through c-ares: resolv.conf and the hosts file, for family "ip4" or
// "ip6", within the deadline.
Result<Addresses> systemLookup(Deadline deadline, const std::string& family, const std::string& name);

// The same with the name servers given as "ip:port,..." in place of resolv.conf's; the hosts
// file is still read first.
Result<Addresses> systemLookupVia(const std::string& servers, Deadline deadline, const std::string& family,
                                  const std::string& name);

// The system first, within 4 s of the caller's deadline; the built-in table only when the
// system gave no address.
Result<Addresses> lookupName(Deadline deadline, const std::string& family, const std::string& name);

// lookupName with the system's resolver and the table given.
Result<Addresses> lookupNameWith(const LookupFn& system, const AddressTable& table, Deadline deadline,
                                 const std::string& family, const std::string& name);

// Lets the nodes made with these settings find their coordination and relay servers through
// lookupName; only the first call sets it.
void UseBuiltInAddresses(NodeSettings& library);

}  // namespace tvx::linknet
