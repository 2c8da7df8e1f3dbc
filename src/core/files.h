#pragma once
// Whole-file reads and writes.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace tvx::files {

Result<std::string> read(const std::string& path);

// Writes the whole file in place with `mode`, for files where the last writer simply wins.
Status write(const std::string& path, std::string_view data, mode_t mode = 0600);

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`, so a
// crash leaves either the old or the new file, never half of one. `tempSuffix` names the
// temporary file ("" picks a unique one).
Status writeReplacing(const std::string& path, std::string_view data, mode_t mode = 0600,
                      const std::string& tempSuffix = "");

// Creates the folder and its parents; the last one gets `mode`.
Status makeDirs(const std::string& path, mode_t mode = 0700);

bool exists(const std::string& path);
Status removeAll(const std::string& path);

}  // namespace tvx::files
