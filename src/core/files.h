#pragma once
// Whole-file reads and writes.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace tvx::files {

Result<std::string> read(const std::string& path);

// Every file is saved this way: the data goes to a temporary file of a name of its own beside
// `path` (`path` + ".new-" and random letters), made exclusively and never through a link,
// flushed to disk and renamed over `path`. A crash leaves the old or the new file, never half
// of one; two writers at once each replace the file whole; a link planted at `path` or at a
// temporary name is replaced or refused, never followed.
Status write(const std::string& path, std::string_view data, mode_t mode = 0600);

// Opens `path` for writing from empty, for a log kept open while it grows: always a regular
// file of ours. A link (soft or hard) or a pipe found there is replaced by a new file, never
// followed or written through. The caller closes the descriptor.
Result<int> openFresh(const std::string& path, mode_t mode = 0600);

// Creates the folder and its parents; the last one gets `mode`.
Status makeDirs(const std::string& path, mode_t mode = 0700);

bool exists(const std::string& path);
Status removeAll(const std::string& path);

}  // namespace tvx::files
