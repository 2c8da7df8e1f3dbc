#pragma once
// The Windows keyboard layout for the desktop client, from the layout in force on this computer.
#include <optional>
#include <string>

namespace tvx::app {

// The Windows layout identifier ("0x0410") for a layout description, macOS's ("Italian - Pro",
// "U.S.") or XKB's ("Italian", "English (US)"); empty when the table has none.
std::string windowsLayout(const std::string& layoutName);

// "/kbd:layout:" and the Windows layout for `layoutName`, logged; empty when there is none.
// Nothing (no name could be read) gives an empty argument without a log line.
std::string keyboardArgFor(const std::optional<std::string>& layoutName);

// The same for the layout now selected, read anew at every launch.
std::string keyboardArg();

}  // namespace tvx::app
