#pragma once
// The names that the app, the per-PC launcher and the desktop client agree on: the per-PC
// bundle's folder name, the PC name read back from it, the client window's class and the
// dock socket's path.
#include <string>
#include <string_view>

namespace tvx {

// A PC name is a host-name label: 1 to 63 ASCII letters, digits and hyphens.
bool isPCName(std::string_view name);

// "TavrixLink " + the PC name in upper case + ".app".
std::string desktopBundleName(std::string_view pc);

// The PC of the bundle three levels above `executable` (.../TavrixLink PC1.app/Contents/MacOS/x
// gives pc1); empty when the folder is not named like a per-PC bundle.
std::string pcFromBundle(std::string_view executable);

// WM_CLASS of the desktop client's window for the PC, and the name of the PC's desktop entry
// without ".desktop"; the desktop shell groups the window under the entry by it.
std::string desktopWindowClass(std::string_view pc);

// The folder of the per-PC bundles and the dock socket, both in the support folder.
std::string desktopsDir();
std::string dockSocketPath();

}  // namespace tvx
