#pragma once
// The Windows user name and password of each PC, kept in the user's password store under the
// service "Tavrix/desktop/" followed by the PC's name.
#include <string>

#include "core/error.h"

namespace tvx::app {

std::string credentialsService(const std::string& pc);

Status saveCredentials(const std::string& pc, const std::string& user, const std::string& password);

struct Credentials {
  std::string user;
  std::string password;
  bool found = false;
};
// A store that cannot answer is logged and counts as nothing found.
Credentials loadCredentials(const std::string& pc);
// Errors are logged and otherwise ignored.
void forgetCredentials(const std::string& pc);

// The page's forms, on the current PC.
bool forgetPassword();
bool hasPassword();

}  // namespace tvx::app
