#pragma once
// Where the app keeps its files and where its bundle lies.
#include <string>

namespace tvx {

std::string homeDir();
// $XDG_DATA_HOME/Tavrix, or ~/.local/share/Tavrix when unset; the launcher uses the same folder.
std::string supportDir();
// A path in the support folder; in test mode the name gets "-test" appended.
std::string supportPath(const std::string& name);

// The process-wide test mode of the diagnostic modes: own state files, another desktop port.
void setTestMode(bool on);
bool testMode();

// This executable, and the bundle it was started from (TavrixLink.app/Contents/MacOS/<exe>).
std::string executablePath();
std::string bundleDir();
std::string resourcesDir();

}  // namespace tvx
