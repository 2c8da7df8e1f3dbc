#include "legal/legal.h"

#include "core/files.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tvx::legal {
namespace {

Result<std::string> readPart(const std::string& dir, std::string_view name) {
  const std::string path = dir + "/" + std::string(name);
  auto text = files::read(path);
  if (!text) return Error::wrap("legal text", text.error());
  std::string trimmed = trimSpace(*text);
  // Tested after trimming, so a file that holds only white space is refused as well.
  if (trimmed.empty()) return Error("legal text: " + path + " is empty");
  return trimmed;
}

}  // namespace

Result<std::string> TextFrom(const std::string& dir) {
  auto terms = readPart(dir, kTermsFile);
  if (!terms) return terms.error();
  auto licences = readPart(dir, kLicencesFile);
  if (!licences) return licences.error();
  return *terms + "\n\n\n" + *licences + "\n";
}

Result<std::string> Text() { return TextFrom(resourcesDir()); }

}  // namespace tvx::legal
