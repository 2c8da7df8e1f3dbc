#pragma once
// The desktop shell's entry of a per-PC bundle: the bundle alone is not seen by the shell on
// Linux, so each PC gets an entry of ours that starts the bundle's launcher with its icon.
#include <optional>
#include <string>

#include "core/error.h"

namespace tvx::app {

// $XDG_DATA_HOME/applications, or ~/.local/share/applications when unset.
std::string applicationsDir();

// An argument of an Exec line, always in double quotes, escaped for the quoting and then for the
// entry's string value; nothing when the text cannot stand in an entry (control characters).
std::optional<std::string> execArgument(const std::string& arg);

// The entry's text for the PC's bundle at `bundle`; an error when a path cannot stand in it.
Result<std::string> desktopEntryText(const std::string& pc, const std::string& bundle);

// The entry's path for the PC in `applications`.
std::string desktopEntryPath(const std::string& applications, const std::string& pc);

// Writes the entry whole (unless it already reads the same), or removes it.
Status writeDesktopEntry(const std::string& applications, const std::string& pc, const std::string& bundle);
void removeDesktopEntry(const std::string& applications, const std::string& pc);

}  // namespace tvx::app
