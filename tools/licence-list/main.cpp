// Writes the licence list of the programs given: their shared libraries (through ldd) and the
// files named with --file are traced to the Debian packages that hold them, and the packages'
// copyright files give the licences.
//
//   licence-list --out FILE [--elf PROGRAM]... [--file PATH]...
//
// A program that no package holds is one of ours; a library or file that no package holds is
// an error, because its licence would be missing from the list.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "legal/licence_list.h"
#include "platform/process.h"

namespace {

using namespace tvx;

struct Options {
  std::string out;
  std::vector<std::string> programs;
  std::vector<std::string> files;
};

Result<Options> parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Error("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--out") {
      o.out = value;
    } else if (arg == "--elf") {
      o.programs.push_back(value);
    } else if (arg == "--file") {
      o.files.push_back(value);
    } else {
      return Error("unknown argument " + arg);
    }
  }
  if (o.out.empty() || o.programs.empty()) {
    return Error("usage: licence-list --out FILE --elf PROGRAM... [--file PATH]...");
  }
  return o;
}

Result<process::RunResult> capture(std::vector<std::string> argv) {
  process::Launch launch;
  launch.argv = std::move(argv);
  launch.out = process::Output::Capture;
  launch.err = process::Output::Capture;
  // Package names and paths must come out the same whatever the builder's language.
  launch.env = {"LC_ALL=C"};
  return process::run(launch, std::chrono::minutes(2));
}

std::string realPath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::canonical(path, ec);
  return ec ? std::string() : p.string();
}

Result<std::string> run(const Options& o) {
  // Each path we need a package for, and whether finding none is an error.
  std::map<std::string, bool> wanted;
  for (const std::string& program : o.programs) {
    auto ldd = capture({"ldd", program});
    if (!ldd) return Error::wrap("ldd " + program, ldd.error());
    if (!ldd->status.success()) return Error("ldd " + program + ": " + ldd->status.text() + ": " + ldd->err + ldd->out);
    auto libs = legal::parseLdd(ldd->out);
    if (!libs) return Error::wrap(program, libs.error());
    for (const std::string& lib : *libs) wanted[lib] = true;
    wanted.emplace(program, false);
  }
  for (const std::string& file : o.files) wanted[file] = true;

  std::map<std::string, std::vector<std::string>> candidates;
  std::vector<std::string> query{"dpkg-query", "-S"};
  for (const auto& [path, required] : wanted) {
    candidates[path] = legal::pathCandidates(path, realPath(path));
    query.insert(query.end(), candidates[path].begin(), candidates[path].end());
  }
  // dpkg-query fails when any one candidate is unknown; the answer for the rest still counts.
  auto search = capture(query);
  if (!search) return Error::wrap("dpkg-query -S", search.error());
  auto owners = legal::parseDpkgSearch(search->out);

  std::set<std::string> packages;
  for (const auto& [path, required] : wanted) {
    bool found = false;
    for (const std::string& c : candidates[path]) {
      auto it = owners.find(c);
      if (it == owners.end()) continue;
      packages.insert(it->second.begin(), it->second.end());
      found = true;
      break;
    }
    if (!found && required) return Error(path + " belongs to no Debian package, so its licence is unknown");
  }

  std::vector<std::string> versionQuery{"dpkg-query", "-W", "-f", "${Package}\\t${Version}\\n"};
  versionQuery.insert(versionQuery.end(), packages.begin(), packages.end());
  auto listed = capture(versionQuery);
  if (!listed) return Error::wrap("dpkg-query -W", listed.error());
  auto versions = legal::parseDpkgVersions(listed->out);

  std::vector<legal::Component> components;
  for (const std::string& package : packages) {
    const std::string path = "/usr/share/doc/" + package + "/copyright";
    auto text = files::read(path);
    if (!text) {
      return Error::wrap("the copyright file of " + package +
                             " is missing (reinstall the package, or let dpkg keep /usr/share/doc/*/copyright)",
                         text.error());
    }
    auto version = versions.find(package);
    if (version == versions.end()) return Error("dpkg-query knows no version of " + package);
    components.push_back({package, version->second, std::move(*text)});
  }

  return legal::renderLicenceList(std::move(components), [](const std::string& name) -> std::optional<std::string> {
    auto text = files::read("/usr/share/common-licenses/" + name);
    if (!text) return std::nullopt;
    return std::move(*text);
  });
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseArgs(argc, argv);
  if (!options) {
    std::fprintf(stderr, "licence-list: %s\n", options.error().text().c_str());
    return 2;
  }
  auto list = run(*options);
  if (!list) {
    std::fprintf(stderr, "licence-list: %s\n", list.error().text().c_str());
    return 1;
  }
  if (auto st = tvx::files::write(options->out, *list, 0644); !st) {
    std::fprintf(stderr, "licence-list: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
