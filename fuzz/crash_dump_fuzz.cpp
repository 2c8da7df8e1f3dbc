// A capture file left by a crash may be cut anywhere or damaged, and the os-release file is the
// system's: no byte sequence may crash the reading of either, and lines that are not frames
// come out unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/frame_names.h"
#include "platform/system_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string named = tvx::platform::resolveFrames(bytes);
  if (bytes.find('#') == std::string_view::npos && named != bytes) std::abort();
  std::string system = tvx::platform::systemTextFrom(bytes);
  if (system.size() < 6 || system.substr(system.size() - 6) != " amd64") std::abort();
  return 0;
}
