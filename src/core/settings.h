#pragma once
// The settings of the build: defaults compiled in, the configuration of the bundle, and one
// run-time override file named by TAVRIX_SETTINGS (the demo office and tests write it).
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tvx {

struct BuildSettings {
  // The Tavrix web service: sign-in, network key, version and download, crash reports.
  std::string authService = "https://link.tavrix.invalid";
  // Where version and download are asked for; empty: the web service above.
  std::string updateService;
  // The three configuration lines as one text (coordination URL, pre-authorisation key, default PC).
  // Comes from the bundle's Contents/Resources/config unless the override file sets it.
  std::string config;
  // Host name (lower case) to IPv4 addresses, used when the system cannot resolve a name.
  std::map<std::string, std::vector<std::string>> builtInAddresses;
  // host:port of four public services that tell a line without internet.
  std::vector<std::string> probeEndpoints = {"www.apple.com:443", "www.microsoft.com:443", "www.google.com:443",
                                             "1.1.1.1:443"};
  std::string bundleIdPrefix = "com.tavrix.link";
  std::string updatePublicKey;  // Ed25519, hex
  // The platform's names.
  std::string platform = "linux";         // in service requests
  std::string userAgentWord = "Linux";    // in the User-Agent
  std::string hostPrefix = "linux-";      // of the node's host name
  std::string systemText;                 // of crash reports; empty: from /etc/os-release
  // The two PC names of the diagnostics: the PC the self tests open, and the reference PC whose
  // saved credentials and own app they use.
  std::string testPC = "test-pc";
  std::string referencePC = "ref-pc";
  // The virtual-machine tool through which the paste test reads what the test PC's Windows
  // received, and the machine's name in it.
  std::string vmTool = "/usr/local/bin/prlctl";
  std::string vmName = "Windows 11";
  // The office network the node joins: "wireguard" (everything through the office hub's
  // WireGuard) or "coordinated" (peers dialled in the clear at the addresses the coordination
  // server gives, for an office whose PCs the app reaches directly, such as the loopback demo).
  std::string nodeBackend = "wireguard";
  // Lets WebKitWebDriver drive the app's own window (the --automation switch also does).
  bool automation = false;
};

// The current settings, loaded on first use. A caller keeps the copy it was handed for as long as
// it holds it, so a replacement on another thread never frees what it reads.
std::shared_ptr<const BuildSettings> settings();
// Replaces the settings for the rest of the run (tests, diagnostic modes).
void setSettings(BuildSettings s);
// Reads an override file over `base`; unknown keys are ignored, a broken file changes nothing.
BuildSettings applyOverride(BuildSettings base, const std::string& text);

}  // namespace tvx
