// The launcher reads the dock socket's answer from whatever listens at the socket's path, so no
// answer may crash it or name a process id that is not positive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/launcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  auto pid = tvx::launcher::openAnswer(line);
  if (!pid) return 0;
  if (*pid <= 0 || !line.starts_with("open ")) std::abort();
  if (line.find(std::to_string(*pid)) == std::string::npos) std::abort();
  return 0;
}
