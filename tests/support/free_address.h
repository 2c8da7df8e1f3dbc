#pragma once

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "linknet/socket.h"

namespace tvx::testing {

// "127.0.0.1:port" on a port free now, for a listener the code under test opens itself.
inline std::string freeLoopbackAddress() {
  auto port = linknet::freeLoopbackPort();
  if (!port.ok()) throw std::runtime_error(port.error().text());
  return fmt::format("127.0.0.1:{}", *port);
}

}  // namespace tvx::testing
