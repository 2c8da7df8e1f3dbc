#pragma once
// The licence list that ships beside the app: the open-source components that the build really
// links, found through the Debian packages that hold them, with the licences and copyright
// notices of the packages' copyright files. The build makes it with tools/licence-list.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tvx::legal {

// The libraries of an answer of ldd, as the paths it resolved them to. A library that ldd
// cannot find is an error: the list would silently miss it.
Result<std::vector<std::string>> parseLdd(std::string_view out);

// The packages that hold each path in an answer of `dpkg-query -S`, without architecture.
std::map<std::string, std::vector<std::string>> parseDpkgSearch(std::string_view out);

// The versions in an answer of `dpkg-query -W -f '${Package}\t${Version}\n'`.
std::map<std::string, std::string> parseDpkgVersions(std::string_view out);

// The names under which dpkg may know a file on a merged-/usr system: as given and as its real
// path, each also with the /usr prefix added or taken away.
std::vector<std::string> pathCandidates(const std::string& path, const std::string& realPath);

struct LicenceText {
  std::string name;  // empty for a copyright file in free form
  std::string text;
};

// What a package's copyright file says.
struct Copyright {
  bool machineReadable = false;
  std::vector<std::string> notices;   // the Copyright lines, each once, in order
  std::vector<std::string> licences;  // the License lines of the Files paragraphs, each once
  std::vector<LicenceText> texts;     // every licence text; a free-form file is one text
};
Copyright parseCopyright(std::string_view file);

// The files of /usr/share/common-licenses that a text refers to, by name.
std::vector<std::string> commonLicenceRefs(std::string_view text);

struct Component {
  std::string package;
  std::string version;
  std::string copyright;  // the text of the package's copyright file
};

// Reads a licence of /usr/share/common-licenses by name; nothing when there is none.
using CommonLicences = std::function<std::optional<std::string>(const std::string& name)>;

// The list: the components, each distinct licence text once under the names of all components
// that use it, then each component's copyright notices. The same input gives the same bytes.
std::string renderLicenceList(std::vector<Component> components, const CommonLicences& common);

}  // namespace tvx::legal
