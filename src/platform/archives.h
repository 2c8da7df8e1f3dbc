#pragma once
// ZIP archives of app bundles: unpacked in-process, and made by the release tool.
#include <string>

#include "core/error.h"

namespace tvx::platform {

// Unpacks `archive` into the existing folder `into`. Refuses, before writing anything, an
// archive with an entry that would land outside `into`: an absolute path, a ".." step, a link
// whose target leaves the folder, or a hard link; device files and fifos are refused too.
Status unpackArchive(const std::string& archive, const std::string& into);

// Writes a ZIP archive of the folder `root`/`entry`, its paths starting with `entry`, modes kept.
Status packArchive(const std::string& root, const std::string& entry, const std::string& archive);

}  // namespace tvx::platform
