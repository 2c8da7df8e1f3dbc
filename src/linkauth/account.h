#pragma once
// The account kept on this computer: one small JSON file in the account folder.
#include <string>
#include <string_view>

#include "core/error.h"

namespace tvx::linkauth {

// Callers tell a signed-out account apart from other failures by this identity.
extern const ErrorId ErrSignedOut;

// The account file inside the account folder.
inline constexpr const char* accountFile = "account.json";

// The node keeps its identity in this file inside its state folder; the same name as
// linknet::nodeStateFile, repeated so this package does not depend on the network one.
inline constexpr const char* nodeStateFile = "node.state";

struct Account {
  std::string email;    // trimmed, lower case
  std::string session;  // empty when signed out
  std::string device;   // kept through sign-outs
  std::string name;     // as the service gave it
  std::string studio;

  bool operator==(const Account&) const = default;
};

// An account together with what went wrong, for the calls that answer both.
struct AccountResult {
  Account account;
  Status err;
};

// The compact file form: email, session and device always, name and studio only when set.
std::string encodeAccount(const Account& a);

struct DecodedAccount {
  Account account;  // whatever decoded
  bool whole = false;  // false when the text is not JSON, not an object, or a member has the wrong type
};
DecodedAccount decodeAccount(std::string_view text);

// The stored account; err is ErrSignedOut when there is no file, it does not decode, or it
// holds no session (then e-mail and device still come with it).
AccountResult Load(const std::string& store);

// Replaces the account file whole, through a temporary ".new-" file and a rename.
Status save(const std::string& store, const Account& a);

// Drops the session (keeping e-mail and device) and deletes the node's state folder.
void Forget(const std::string& store, const std::string& nodeStateDir);

// Whether this computer holds a joined network node in that folder.
bool Joined(const std::string& nodeStateDir);

// Trims white space and lower-cases, the way the service expects an address.
std::string normalEmail(std::string_view email);

}  // namespace tvx::linkauth
