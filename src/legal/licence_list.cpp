#include "legal/licence_list.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/text.h"

namespace tvx::legal {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Keeps the order of first appearance, which a set would lose; the lists are searched from the
// front each time.
template <typename T>
void addOnce(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// "libc6:amd64" becomes "libc6"; a name without a colon stays whole.
std::string stripArch(std::string_view package) { return std::string(package.substr(0, package.find(':'))); }

std::string rightTrim(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  return std::string(s.substr(0, end));
}

// Lines without trailing blanks and without blank lines at either end, so the same licence in
// two files tidied differently still reads the same.
std::string tidy(const std::vector<std::string>& lines) {
  std::size_t first = 0;
  std::size_t last = lines.size();
  while (first < last && rightTrim(lines[first]).empty()) ++first;
  while (last > first && rightTrim(lines[last - 1]).empty()) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += rightTrim(lines[i]);
  }
  return out;
}

// Identical licences differ in line breaks and indentation from package to package.
std::string normalised(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

struct Field {
  std::string name;  // lower case
  std::string first;
  std::vector<std::string> more;  // continuation lines, the one leading blank taken off
};
using Paragraph = std::vector<Field>;

// Splits a file of "Name: value" fields into paragraphs at blank lines. Lines that start with #
// are dropped without ending the paragraph.
std::vector<Paragraph> paragraphs(const std::vector<std::string>& lines) {
  std::vector<Paragraph> out;
  Paragraph current;
  auto flush = [&] {
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
  };
  for (const std::string& raw : lines) {
    std::string line = rightTrim(raw);
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (current.empty()) continue;  // a continuation with no field to belong to
      // Just one blank is taken off, so deeper indentation inside a licence text survives.
      std::string cont = line.substr(1);
      // A lone dot stands for an empty line, since a truly empty one would end the paragraph.
      if (trimSpace(cont) == ".") cont.clear();
      current.back().more.push_back(std::move(cont));
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      // An unindented line without a colon is kept as part of the field before it, so badly
      // indented text is not lost.
      if (!current.empty()) current.back().more.push_back(line);
      continue;
    }
    current.push_back({toLower(line.substr(0, colon)), trimSpace(line.substr(colon + 1)), {}});
  }
  flush();
  return out;
}

// Names are stored in lower case, so the name asked for must be too. The first match wins, and the
// pointer is good only while the paragraph lives unchanged.
const Field* field(const Paragraph& p, std::string_view name) {
  for (const Field& f : p) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Common licences stand in only for names that carry a version, so a bare "BSD" or "GPL" is
// never given a text that the package did not choose.
std::vector<std::string> versionedNames(std::string_view expression) {
  // "GPL-2+ or Artistic, BSD" gives "GPL-2" and "Artistic": "or" and "BSD" have no digit, and
  // Artistic is the one name let through without one.
  std::vector<std::string> out;
  std::string word;
  auto take = [&] {
    std::string name = trimChars(word, ",;()");
    while (!name.empty() && name.back() == '+') name.pop_back();
    const bool versioned =
        std::any_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (versioned || name == "Artistic") addOnce(out, name);
    word.clear();
  };
  for (char c : expression) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      take();
    } else {
      word += c;
    }
  }
  take();
  return out;
}

// Items joined by ", " on lines of at most 78 columns, the lines after the first indented as
// far as the first one's lead.
std::string wrapped(const std::string& lead, const std::vector<std::string>& items) {
  const std::string indent(lead.size(), ' ');
  std::string out;
  std::string line = lead;
  bool placed = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
    // The 1 is the space before the item. An item too wide for any line is written whole, because
    // no break is made before the first item on a line.
    if (placed && line.size() + 1 + piece.size() > 78) {
      out += line + "\n";
      line = indent;
      placed = false;
    }
    if (placed) line += ' ';
    line += piece;
    placed = true;
  }
  return out + line + "\n";
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// "libz.so.1 => /lib/libz.so.1 (0x7f00)" gives "/lib/libz.so.1"; a line that itself starts with a
// path, as the loader's does, gives that path. One library that is not found fails the whole call,
// as the list would be incomplete.
Result<std::vector<std::string>> parseLdd(std::string_view out) {
  std::vector<std::string> libs;
  for (const std::string& raw : splitLines(out)) {
    std::string line = trimSpace(raw);
    std::string path;
    if (auto arrow = line.find(" => "); arrow != std::string::npos) {
      std::string target = trimSpace(line.substr(arrow + 4));
      if (startsWith(target, "not found")) return Error("ldd: " + line.substr(0, arrow) + " not found");
      path = target.substr(0, target.find(" ("));
    } else if (startsWith(line, "/")) {
      path = line.substr(0, line.find(" ("));
    }
    // The kernel's vDSO and similar have no file; only real paths count.
    if (startsWith(path, "/")) addOnce(libs, path);
  }
  return libs;
}

std::map<std::string, std::vector<std::string>> parseDpkgSearch(std::string_view out) {
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string& raw : splitLines(out)) {
    std::string line = rightTrim(raw);
    // Such a line also has a ": " before a path and would otherwise be taken for a package.
    if (startsWith(line, "diversion by ")) continue;
    // The blank after the colon matters: in "libc6:amd64, libc6:i386: /lib/x" the colons before
    // the architectures are passed over. Both names then shrink to "libc6", which is listed once
    // for /lib/x.
    std::size_t sep = line.find(": ");
    if (sep == std::string::npos) continue;
    std::string path = line.substr(sep + 2);
    std::string_view packages = std::string_view(line).substr(0, sep);
    while (!packages.empty()) {
      std::size_t comma = packages.find(',');
      std::string name = trimSpace(packages.substr(0, comma));
      if (!name.empty()) addOnce(found[path], stripArch(name));
      if (comma == std::string_view::npos) break;
      packages.remove_prefix(comma + 1);
    }
  }
  return found;
}

std::map<std::string, std::string> parseDpkgVersions(std::string_view out) {
  std::map<std::string, std::string> versions;
  for (const std::string& raw : splitLines(out)) {
    std::size_t tab = raw.find('\t');
    if (tab == std::string::npos) continue;
    std::string name = stripArch(trimSpace(raw.substr(0, tab)));
    std::string version = trimSpace(raw.substr(tab + 1));
    // The first version stays when a name comes again, as it does for a package installed for two
    // architectures.
    if (!name.empty() && !version.empty()) versions.emplace(name, version);
  }
  return versions;
}

// Where /lib is a link to /usr/lib, a package may have recorded a file under either name. For
// /lib/a and /usr/lib/a.1 the result is /lib/a, /usr/lib/a, /usr/lib/a.1, /lib/a.1, the given path
// first.
std::vector<std::string> pathCandidates(const std::string& path, const std::string& realPath) {
  std::vector<std::string> out;
  for (const std::string& p : {path, realPath}) {
    if (!startsWith(p, "/")) continue;
    addOnce(out, p);
    addOnce(out, startsWith(p, "/usr/") ? p.substr(4) : "/usr" + p);
  }
  return out;
}

Copyright parseCopyright(std::string_view file) {
  std::vector<std::string> lines = splitLines(file);
  Copyright c;
  std::vector<Paragraph> paras = paragraphs(lines);
  // Only the first paragraph decides whether the file is read as fields.
  if (!paras.empty() && (field(paras[0], "format") || field(paras[0], "format-specification"))) {
    c.machineReadable = true;
  }
  if (!c.machineReadable) {
    std::string text = tidy(lines);
    // A free-form file becomes one text without a name, with notices and licence still together;
    // an empty file yields no text.
    if (!text.empty()) c.texts.push_back({"", std::move(text)});
    return c;
  }
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const Paragraph& p = paras[i];
    // The header and the paragraphs with files say what applies to the package. Any other licence
    // paragraph only supplies the text for a name, so it adds to the texts but not to the licences
    // or notices.
    const bool covers = field(p, "files") || i == 0;
    if (const Field* f = field(p, "copyright"); f && covers) {
      std::vector<std::string> all{f->first};
      all.insert(all.end(), f->more.begin(), f->more.end());
      for (const std::string& notice : all) {
        std::string n = trimSpace(notice);
        if (!n.empty()) addOnce(c.notices, n);
      }
    }
    const Field* lic = field(p, "license");
    if (!lic) continue;
    if (covers && !lic->first.empty()) addOnce(c.licences, lic->first);
    // The first line holds the licence's name and the continuation lines its text, so a field with
    // only a name adds no text here.
    std::string text = tidy(lic->more);
    if (!text.empty()) c.texts.push_back({lic->first, std::move(text)});
  }
  return c;
}

// Finds the names of licence files that a text points to: "see /usr/share/common-licenses/GPL-2."
// gives "GPL-2". A quote, a slash or a blank ends the name.
std::vector<std::string> commonLicenceRefs(std::string_view text) {
  static constexpr std::string_view kDir = "/usr/share/common-licenses/";
  std::vector<std::string> names;
  for (std::size_t at = text.find(kDir); at != std::string_view::npos; at = text.find(kDir, at + 1)) {
    std::size_t end = at + kDir.size();
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 std::string_view(".+_-").find(text[end]) != std::string_view::npos)) {
      ++end;
    }
    std::string name(text.substr(at + kDir.size(), end - at - kDir.size()));
    // A reference that ends a sentence keeps its full stop; no licence file name ends in one.
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (!name.empty()) addOnce(names, name);
  }
  return names;
}

std::string renderLicenceList(std::vector<Component> components, const CommonLicences& common) {
  // unique() compares neighbours only, so the sort must come first. Just one component per package
  // stays.
  std::sort(components.begin(), components.end(),
            [](const Component& a, const Component& b) { return a.package < b.package; });
  components.erase(std::unique(components.begin(), components.end(),
                               [](const Component& a, const Component& b) { return a.package == b.package; }),
                   components.end());

  struct Group {
    std::vector<std::string> names;
    std::string text;
    std::vector<std::string> users;
  };
  struct Entry {
    // Points into the sorted vector, which must not change from here on.
    const Component* component;
    Copyright copyright;
    // Positions in the list of groups rather than pointers, since that list still grows and may
    // move.
    std::vector<std::size_t> groups;
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t> byText;
  std::vector<Entry> entries;

  for (const Component& comp : components) {
    Entry entry{&comp, parseCopyright(comp.copyright), {}};
    auto add = [&](const std::string& name, const std::string& text) {
      std::string key = normalised(text);
      if (key.empty()) return;
      // The next free position is offered as the number; if the text is already known, its old
      // position comes back instead. A fresh key must be followed by its group at once, or the
      // positions no longer match.
      auto [it, fresh] = byText.emplace(key, groups.size());
      if (fresh) groups.push_back({{}, text, {}});
      // Taken after the push, which could have moved the groups and left an earlier reference
      // dangling.
      Group& g = groups[it->second];
      if (!name.empty()) addOnce(g.names, name);
      addOnce(g.users, comp.package);
      addOnce(entry.groups, it->second);
    };
    auto addCommon = [&](const std::string& name) {
      // Names come out of package files, so one with a slash is dropped before the lookup. Without
      // a lookup function only the packages' own texts are listed.
      if (name.find('/') != std::string::npos || !common) return;
      if (auto text = common(name)) add(name, tidy(splitLines(*text)));
    };

    std::set<std::string> named;
    for (const LicenceText& t : entry.copyright.texts) {
      add(t.name, t.text);
      named.insert(t.name);
    }
    // A separate loop, so that the package's own texts are numbered before the common ones they
    // refer to.
    for (const LicenceText& t : entry.copyright.texts) {
      for (const std::string& ref : commonLicenceRefs(t.text)) addCommon(ref);
    }
    // A name given without a text means the common licence of that name.
    for (const std::string& expression : entry.copyright.licences) {
      if (named.count(expression)) continue;
      for (const std::string& name : versionedNames(expression)) {
        // The plus was stripped from the name, so both spellings are tried: in "GPL-2+ or
        // Artistic" with a text of its own for "GPL-2+", only Artistic is looked up.
        if (!named.count(name) && !named.count(name + "+")) addCommon(name);
      }
    }
    entries.push_back(std::move(entry));
  }

  // Works on a copy, so the entry keeps its order. Positions count from 0 and printed numbers from
  // 1: {2, 0} gives "1" and "3".
  auto numbers = [](std::vector<std::size_t> ids) {
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> out;
    for (std::size_t id : ids) out.push_back(std::to_string(id + 1));
    return out;
  };

  std::size_t width = 0;
  for (const Entry& e : entries) width = std::max(width, e.component->package.size() + 1 + e.component->version.size());

  std::string out;
  out += "TavrixLink: licences of the open-source components\n\n";
  out +=
      "TavrixLink is built with, and runs on, the open-source components listed\n"
      "below, as the Debian packages of the versions named here provide them. Each\n"
      "licence text is printed once, under the names of all components that use it;\n"
      "the copyright notices of each component follow the licence texts.\n\n";

  out += "COMPONENTS\n\n";
  for (const Entry& e : entries) {
    std::string label = "  " + e.component->package + " " + e.component->version;
    if (e.groups.empty()) {
      out += label + "\n";
      continue;
    }
    // The label starts with two blanks that width leaves out. With width 12, "  zlib 1.2" has 8
    // characters of its own and gets 14 - 8 = 6 blanks, so the licences start at column 16 in
    // every row, at least two blanks after the version.
    label += std::string(width + 2 - (label.size() - 2), ' ');
    // The whole label is the lead, so numbers that run on to a second line stay under the first
    // ones.
    out += wrapped(label + (e.groups.size() == 1 ? "licence " : "licences "), numbers(e.groups));
  }

  out += "\n\nLICENCE TEXTS\n";
  const std::string rule(78, '=');
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Group& g = groups[i];
    out += "\n" + rule + "\n";
    // Must count as numbers() does, or the table above would point to the wrong text.
    out += "[" + std::to_string(i + 1) + "] " +
           (g.names.empty() ? std::string("Copyright and licence") : joined(g.names, " / ")) + "\n";
    out += wrapped("Used by: ", g.users);
    out += rule + "\n\n";
    // Printed as the first package to bring it had it; later copies may have differed in white
    // space.
    out += g.text + "\n";
  }

  out += "\n\nCOPYRIGHT NOTICES\n";
  for (const Entry& e : entries) {
    out += "\n" + e.component->package + " " + e.component->version + "\n";
    // No notices were picked out of a free-form file, so the reader is sent to the licence text,
    // which contains them.
    if (!e.copyright.machineReadable) {
      out += e.groups.empty()
                 ? std::string("  The package names no licence.\n")
                 : "  Copyright and licence: licence text " + joined(numbers(e.groups), ", ") + " above.\n";
      continue;
    }
    if (!e.copyright.licences.empty()) out += "  Licence: " + joined(e.copyright.licences, "; ") + "\n";
    for (std::size_t i = 0; i < e.copyright.notices.size(); ++i) {
      out += (i == 0 ? "  Copyright: " : "             ") + e.copyright.notices[i] + "\n";
    }
  }
  return out;
}

}  // namespace tvx::legal
