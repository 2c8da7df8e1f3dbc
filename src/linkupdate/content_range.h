#pragma once
// The Content-Range header of a partial answer: "bytes first-last/size".
#include <cstdint>
#include <optional>
#include <string_view>

namespace tvx::linkupdate {

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t size = 0;
};

// None when the value does not read so; what follows the size is ignored, as a scan would.
std::optional<ContentRange> parseContentRange(std::string_view value);

}  // namespace tvx::linkupdate
