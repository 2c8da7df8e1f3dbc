/*
 * Supplies the machine's host name and one line of text naming the operating system. systemText
 * reads the os-release file, osRelease splits it into keys and unquoted values, and systemTextFrom
 * builds the line from two of them, so it can be used on any text without touching the disk.
 */
#include "platform/system_facts.h"

#include <unistd.h>

#include <climits>
#include <map>

#include "core/files.h"

namespace tvx::platform {
namespace {

// One os-release value: quotes removed, and within double quotes the shell's backslash escapes.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < v.size(); i++) {
      // Drops the backslash and keeps the character after it, so \$5 becomes $5. A lone backslash
      // at the end stays.
      if (v[i] == '\\' && i + 1 < v.size()) i++;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::map<std::string, std::string> osRelease(std::string_view text) {
  std::map<std::string, std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::size_t eq = line.find('=');
    // Comments, blank lines and lines without a key are skipped; a repeated key keeps its last
    // value.
    if (line.empty() || line[0] == '#' || eq == std::string_view::npos || eq == 0) continue;
    out[std::string(line.substr(0, eq))] = unquote(line.substr(eq + 1));
  }
  return out;
}

}  // namespace

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so the name is terminated even if it was cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string systemTextFrom(std::string_view text) {
  auto values = osRelease(text);
  // Empty text gives "Linux amd64"; NAME=Debian with VERSION_ID="12" gives "Debian 12 amd64".
  std::string name = values.count("NAME") && !values["NAME"].empty() ? values["NAME"] : "Linux";
  std::string version = values.count("VERSION_ID") ? values["VERSION_ID"] : "";
  return version.empty() ? name + " amd64" : name + " " + version + " amd64";
}

std::string systemText() {
  // The file's own documentation names the second place for systems without the first.
  auto text = files::read("/etc/os-release");
  if (!text) text = files::read("/usr/lib/os-release");
  return systemTextFrom(text ? *text : std::string());
}

}  // namespace tvx::platform
