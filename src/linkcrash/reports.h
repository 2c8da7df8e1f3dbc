#pragma once
// The crashes folder: one plain-text file per report, kept until the service has it.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tvx::linkcrash {

// The capture file of the running process, inside the crashes folder.
inline constexpr const char* kCaptureFile = "go-crash.txt";
// Reports kept at most; older ones give way.
inline constexpr std::size_t kKeptReports = 20;

std::string crashesDir(const std::string& supportDir);

// Writes a report "crash-STAMP-KIND.txt" (the local time with milliseconds, the cleaned kind)
// and prunes the folder; answers the report's path. An empty text is the error "empty report".
// The file appears whole or not at all, so a crash while writing leaves nothing half sent.
Result<std::string> Save(const std::string& supportDir, std::string_view kind, std::string_view text);

// Lower-case letters a to z and digits only; "app" when nothing is left.
std::string cleanKind(std::string_view kind);

// The kind in a report's file name: what follows the last "-" before ".txt", or "app".
std::string kindOf(std::string_view path);

// Deletes the oldest reports beyond the kept number.
void prune(const std::string& crashesDir);

// The reports waiting to be sent, by name, which is the order of writing; empty on any error.
std::vector<std::string> Pending(const std::string& supportDir);

}  // namespace tvx::linkcrash
