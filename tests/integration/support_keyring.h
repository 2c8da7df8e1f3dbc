#pragma once
// A Secret Service of the test's own: a private session bus with gnome-keyring on it, unlocked,
// keeping its keyrings in a fresh folder. The test process talks to it through
// DBUS_SESSION_BUS_ADDRESS, set until the keyring is gone.
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tvx::itest {

class PrivateKeyring {
 public:
  static Result<std::unique_ptr<PrivateKeyring>> start();
  ~PrivateKeyring();

  const std::string& busAddress() const { return address_; }
  // Locks the default keyring, as a screen lock or a log-out would.
  Status lock();

 private:
  PrivateKeyring() = default;
  testing::TempDir dir_{"tvx-keyring"};
  std::string address_;
  std::unique_ptr<process::Child> bus_;
  std::unique_ptr<process::Child> keyring_;
  std::optional<testing::ScopedEnv> env_;
};

}  // namespace tvx::itest
