#pragma once
// The user's store of passwords: one item per service name, with the account beside it.
#include <optional>
#include <string>

#include "core/error.h"

namespace tvx::platform {

struct StoredSecret {
  std::string account;
  std::string password;
};

// Replaces whatever the service held. A locked or missing store is an error, never a prompt.
Status saveSecret(const std::string& service, const std::string& account, const std::string& password);
// The service's item, found by the service alone; nothing when it has none. A store that cannot
// answer (locked, not running) is an error, so "no password" is never said in its place.
Result<std::optional<StoredSecret>> findSecret(const std::string& service);
// Removes the service's items; removing none is no error.
Status deleteSecret(const std::string& service);

}  // namespace tvx::platform
