#include "platform/frame_names.h"

#include <elfutils/libdwfl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/demangled.h"

// The dump names each frame by module and file address; elfutils reads the names and source
// lines from the module's symbol table and debug information, here in a normal thread.
namespace tvx::platform {
namespace {

struct Frame {
  std::string_view lead;  // "  #3"
  std::string_view module;
  std::uint64_t offset = 0;
  bool first = false;  // the interrupted instruction itself, not a return address
};

std::optional<std::uint64_t> hexNumber(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "  #N 0xPC MODULE+0xOFFSET"
std::optional<Frame> parseFrame(std::string_view line) {
  std::size_t hash = line.find_first_not_of(' ');
  if (hash == std::string_view::npos || line[hash] != '#') return std::nullopt;
  std::size_t sp = line.find(' ', hash);
  if (sp == std::string_view::npos || line.substr(sp + 1, 2) != "0x") return std::nullopt;
  std::size_t sp2 = line.find(' ', sp + 1);
  std::size_t plus = line.rfind("+0x");
  if (sp2 == std::string_view::npos || plus == std::string_view::npos || plus <= sp2 + 1) return std::nullopt;
  auto off = hexNumber(line.substr(plus + 3));
  if (!off || !hexNumber(line.substr(sp + 3, sp2 - sp - 3))) return std::nullopt;
  Frame f;
  f.lead = line.substr(0, sp);
  f.module = line.substr(sp2 + 1, plus - sp2 - 1);
  f.offset = *off;
  f.first = line.substr(hash, sp - hash) == "#0";
  return f;
}

std::string hexOf(const unsigned char* bits, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += fmt::format("{:02x}", bits[i]);
  return out;
}

std::string baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One session of elfutils per module: each is reported at address 0, so its addresses are those
// of its file, and two of them would overlap in one session.
class Modules {
 public:
  Modules() {
    callbacks_.find_elf = dwfl_build_id_find_elf;
    callbacks_.find_debuginfo = dwfl_standard_find_debuginfo;
    callbacks_.section_address = dwfl_offline_section_address;
    callbacks_.debuginfo_path = &debuginfoPath_;
  }
  // The sessions keep pointers to the callbacks.
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

  // The module as it is on disk now, or nothing when it is gone or no longer the one that ran.
  Dwfl_Module* find(const std::string& path, const std::string& wantedId) {
    auto it = found_.find(path);
    if (it != found_.end()) return it->second.module;
    Entry e;
    // Only regular files: a damaged dump naming a pipe or a device must not hang the start.
    struct stat st {};
    if (!path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      e.session.reset(dwfl_begin(&callbacks_));
      if (e.session) {
        e.module = dwfl_report_elf(e.session.get(), path.c_str(), path.c_str(), -1, 0, false);
        dwfl_report_end(e.session.get(), nullptr, nullptr);
      }
      if (e.module != nullptr && !wantedId.empty()) {
        const unsigned char* bits = nullptr;
        GElf_Addr at = 0;
        int n = dwfl_module_build_id(e.module, &bits, &at);
        if (n <= 0 || hexOf(bits, n) != wantedId) e.module = nullptr;
      }
    }
    Dwfl_Module* m = e.module;
    found_.emplace(path, std::move(e));
    return m;
  }

 private:
  struct End {
    void operator()(Dwfl* d) const { dwfl_end(d); }
  };
  struct Entry {
    std::unique_ptr<Dwfl, End> session;
    Dwfl_Module* module = nullptr;
  };
  Dwfl_Callbacks callbacks_{};
  char* debuginfoPath_ = nullptr;
  std::map<std::string, Entry> found_;
};

// The build-ids of the table at the end of a dump: "  PATH build-id HEX".
std::map<std::string, std::string> buildIds(const std::vector<std::string_view>& lines) {
  std::map<std::string, std::string> ids;
  bool inTable = false;
  for (std::string_view line : lines) {
    if (line == "modules:") {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (line.substr(0, 2) != "  ") {
      inTable = false;
      continue;
    }
    std::size_t at = line.rfind(" build-id ");
    if (at == std::string_view::npos) continue;
    ids[std::string(line.substr(2, at - 2))] = std::string(line.substr(at + 10));
  }
  return ids;
}

}  // namespace

std::string resolveFrames(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  auto ids = buildIds(lines);
  Modules modules;
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < lines.size(); i++) {
    std::string_view line = lines[i];
    if (i > 0) out += '\n';
    auto frame = parseFrame(line);
    if (!frame) {
      out += line;
      continue;
    }
    std::string path(frame->module);
    auto id = ids.find(path);
    Dwfl_Module* m = modules.find(path, id == ids.end() ? std::string() : id->second);
    // A return address points after its call; the call's own line is one byte back.
    GElf_Addr addr = frame->offset - (frame->first || frame->offset == 0 ? 0 : 1);
    const char* name = nullptr;
    const char* file = nullptr;
    int lineNo = 0;
    if (m != nullptr) {
      GElf_Off symOff = 0;
      GElf_Sym sym{};
      name = dwfl_module_addrinfo(m, addr, &symOff, &sym, nullptr, nullptr, nullptr);
      if (Dwfl_Line* l = dwfl_module_getsrc(m, addr))
        file = dwfl_lineinfo(l, nullptr, &lineNo, nullptr, nullptr, nullptr);
    }
    if (name == nullptr) {
      out += line;
      continue;
    }
    out += fmt::format("{} {}", frame->lead, demangled(name));
    if (file != nullptr) out += fmt::format(" at {}:{}", file, lineNo);
    out += fmt::format(" [{}+0x{:x}]", baseName(frame->module), frame->offset);
  }
  return out;
}

}  // namespace tvx::platform
