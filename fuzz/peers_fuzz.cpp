// The peer list comes from the coordination server (or whoever answers in its place), so no byte
// sequence may crash its reader, and only a numeric address may become a direct path.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linknet/coordination.h"
#include "linknet/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto peers = tvx::linknet::coord::parsePeers(body);
  if (!peers) return 0;
  for (const auto& p : *peers) {
    if (p.curAddr.empty()) continue;
    std::string host;
    int port = 0;
    if (!tvx::linknet::splitHostPort(p.curAddr, host, port) || port <= 0 || port > 65535) std::abort();
    in_addr a4{};
    in6_addr a6{};
    if (::inet_pton(AF_INET, host.c_str(), &a4) != 1 && ::inet_pton(AF_INET6, host.c_str(), &a6) != 1) std::abort();
  }
  return 0;
}
