#include "app/desktop_entry.h"

#include <unistd.h>

#include <filesystem>

#include "core/files.h"
#include "core/per_pc_names.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tvx::app {
namespace {

bool hasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A string value of the entry: only the backslash needs its escape once control characters
// are ruled out.
std::string stringValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string applicationsDir() {
  // A relative XDG_DATA_HOME is ignored, like an unset one.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::string(x) + "/applications";
  return homeDir() + "/.local/share/applications";
}

// Escapes in layers, and their order matters: quoting first, then percent signs, then the string
// value. A dollar sign becomes \$ and ends as \\$, a single backslash ends as four, and 50%
// becomes 50%%.
std::optional<std::string> execArgument(const std::string& arg) {
  if (hasControl(arg) || !isValidUtf8(arg)) return std::nullopt;
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Field codes begin with a percent sign; a literal one is doubled.
  std::string fields;
  for (char c : quoted) {
    fields += c;
    if (c == '%') fields += '%';
  }
  return stringValue(fields);
}

Result<std::string> desktopEntryText(const std::string& pc, const std::string& bundle) {
  if (!isPCName(pc)) return Error("the PC name " + quoted(pc) + " is not usable for a desktop entry");
  const std::string launcher = bundle + "/Contents/MacOS/launcher";
  const std::string icon = bundle + "/Contents/Resources/desk.png";
  auto exec = execArgument(launcher);
  if (!exec || hasControl(icon)) return Error("the path " + quoted(bundle) + " cannot stand in a desktop entry");
  const std::string PC = toUpper(pc);
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=TavrixLink " + PC + "\n";
  text += "Comment=The Windows desktop of " + PC + "\n";
  // TryExec takes a plain path, so it gets the string escape but neither the quotes nor the
  // percent doubling of Exec.
  text += "TryExec=" + stringValue(launcher) + "\n";
  text += "Exec=" + *exec + "\n";
  text += "Icon=" + stringValue(icon) + "\n";
  text += "Terminal=false\n";
  text += "StartupWMClass=" + desktopWindowClass(pc) + "\n";
  text += "Categories=Network;RemoteAccess;\n";
  return text;
}

std::string desktopEntryPath(const std::string& applications, const std::string& pc) {
  return applications + "/" + desktopWindowClass(pc) + ".desktop";
}

Status writeDesktopEntry(const std::string& applications, const std::string& pc, const std::string& bundle) {
  auto text = desktopEntryText(pc, bundle);
  if (!text) return text.error();
  const std::string path = desktopEntryPath(applications, pc);
  // An entry that already reads the same is left alone, so reusing a bundle does not rewrite it.
  if (auto old = files::read(path); old && *old == *text) return okStatus();
  std::error_code ec;
  std::filesystem::create_directories(applications, ec);
  if (ec) return Error("mkdir " + applications + ": " + ec.message());
  return files::write(path, *text, 0644);
}

void removeDesktopEntry(const std::string& applications, const std::string& pc) {
  // The name becomes part of the path to delete, so it is checked first; an entry that does not
  // exist is no error.
  if (!isPCName(pc)) return;
  (void)::unlink(desktopEntryPath(applications, pc).c_str());
}

}  // namespace tvx::app
