#pragma once
// A stub resolver that sends no packet on the network: each connection it would open to a name
// server is an in-memory stream served by answerNames on a task of its own.
#include <string>

#include "linknet/lookup.h"
#include "linknet/node.h"
#include "linknet/socket.h"

namespace tvx::linknet {

class StubResolver {
 public:
  // `answerWith` is what the in-process name server looks names up with.
  explicit StubResolver(LookupFn answerWith);

  // family: "ip4", "ip6", or "ip" for both (IPv4 addresses first). A numeric address is
  // answered as it is.
  Result<Addresses> lookup(Deadline deadline, const std::string& family, const std::string& name) const;

 private:
  LookupFn answerWith_;
};

// The stub resolver whose name server answers with lookupName.
StubResolver Resolver();

Result<Addresses> resolverLookup(Deadline deadline, const std::string& family, const std::string& name);

}  // namespace tvx::linknet
