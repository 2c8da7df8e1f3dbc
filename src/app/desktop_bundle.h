#pragma once
// Each PC's own app: a bundle in the support folder's Desktops folder holding a copy of the
// desktop client and of the launcher, the badged icon and the property list, so the PC's
// desktop runs as an application of its own; and its entry in the desktop shell.
#include <optional>
#include <string>

#include "core/error.h"

namespace tvx::app {

struct BundleOptions {
  std::string desktops;      // empty: the support folder's Desktops
  std::string applications;  // empty: the desktop shell's applications folder
  std::string idPrefix;      // empty: the build's bundle identifier prefix
};

struct BundleAnswer {
  std::string program;  // the client to run: the bundle's copy, or the one given on failure
  std::optional<Error> error;
};

// Makes or refreshes the PC's bundle for the client at `client`; rebuilt only when the client
// or the launcher beside it changed, or an earlier build did not finish.
BundleAnswer desktopBundle(const std::string& client, const std::string& pc, const BundleOptions& opts = {});

// The build stamp: client size, a blank, its modification time in seconds, and " L" with the
// launcher's size when there is a launcher.
std::string bundleStamp(long long clientSize, long long clientTime, std::size_t launcherSize);

// The property list of the PC's bundle.
std::string infoPlist(const std::string& pc, const std::string& idPrefix, bool launcher, bool icon);

// Draws the badged icon; true when the PNG was written.
bool desktopIcon(const std::string& appIcon, const std::string& letter, const std::string& out, int size);

}  // namespace tvx::app
