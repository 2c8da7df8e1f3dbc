#pragma once
// The size a report may have, and the end of a log that a report quotes.
#include <string>
#include <string_view>

#include "core/error.h"

namespace tvx::linkcrash {

// Texts up to this many bytes pass unchanged.
inline constexpr std::size_t kTrimLimit = 49152;

// A longer text keeps its first 32768 and last 16344 bytes around a marker naming the bytes cut.
std::string Trim(std::string_view text);

// The file's content as Trim would give it, reading only the parts kept, so a huge file costs
// no more memory than a small one.
Result<std::string> readTrimmed(const std::string& path);

// The last n lines of the file, without the newlines at its end; empty when it cannot be read.
// Only the file's last mebibyte is read.
std::string Tail(const std::string& path, int n);

}  // namespace tvx::linkcrash
