#include "platform/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace tvx::platform {

namespace {

namespace fs = std::filesystem;

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;

std::string why(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

Result<Reader> openZip(const std::string& path) {
  Reader r(archive_read_new());
  if (!r) return Error("out of memory");
  archive_read_support_format_zip(r.get());
  if (archive_read_open_filename(r.get(), path.c_str(), 65536) != ARCHIVE_OK) return Error(why(r.get()));
  return r;
}

// A relative path that stays inside the folder: no empty, "." or ".." steps.
bool staysInside(const fs::path& p) {
  if (p.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  int depth = 0;
  for (const auto& step : p) {
    std::string s = step.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return depth > 0;
}

// The entry's own name, checked; symbolic links are checked against the folder they lie in.
Status checkEntry(archive_entry* e) {
  const char* raw = archive_entry_pathname(e);
  std::string name = raw ? raw : "";
  fs::path p(name);
  for (const auto& step : p) {
    if (step == "..") return Error(fmt::format("the archive entry {} leaves its folder", name));
  }
  if (!staysInside(p)) return Error(fmt::format("the archive entry {} leaves its folder", name));
  if (archive_entry_hardlink(e)) return Error(fmt::format("the archive entry {} is a hard link", name));
  auto type = archive_entry_filetype(e);
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(e);
    fs::path t(target ? target : "");
    if (!staysInside(p.parent_path() / t)) return Error(fmt::format("the link {} points out of its folder", name));
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return Error(fmt::format("the archive entry {} is not a file or folder", name));
  }
  return {};
}

}  // namespace

Status unpackArchive(const std::string& archivePath, const std::string& into) {
  // A first pass checks every entry, so a refused archive leaves nothing behind.
  {
    auto r = openZip(archivePath);
    if (!r) return r.error();
    archive_entry* e = nullptr;
    int rc = 0;
    while ((rc = archive_read_next_header(r->get(), &e)) == ARCHIVE_OK) {
      if (auto c = checkEntry(e); !c) return c;
    }
    if (rc != ARCHIVE_EOF) return Error(why(r->get()));
  }

  auto r = openZip(archivePath);
  if (!r) return r.error();
  Writer w(archive_write_disk_new());
  if (!w) return Error("out of memory");
  // libarchive's own guards as well: no ".." and no writing through links (the paths it gets are ours).
  archive_write_disk_set_options(w.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                              
                                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  const fs::path base(into);
  archive_entry* e = nullptr;
  int rc = 0;
  while ((rc = archive_read_next_header(r->get(), &e)) == ARCHIVE_OK) {
    if (auto c = checkEntry(e); !c) return c;
    std::string target = (base / archive_entry_pathname(e)).string();
    archive_entry_set_pathname(e, target.c_str());
    if (archive_write_header(w.get(), e) != ARCHIVE_OK) return Error(why(w.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int d = 0;
    while ((d = archive_read_data_block(r->get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(w.get(), block, size, offset) != ARCHIVE_OK) return Error(why(w.get()));
    }
    if (d != ARCHIVE_EOF) return Error(why(r->get()));
    if (archive_write_finish_entry(w.get()) != ARCHIVE_OK) return Error(why(w.get()));
  }
  if (rc != ARCHIVE_EOF) return Error(why(r->get()));
  if (archive_write_close(w.get()) != ARCHIVE_OK) return Error(why(w.get()));
  return {};
}

Status packArchive(const std::string& root, const std::string& entry, const std::string& archivePath) {
  Writer w(archive_write_new());
  if (!w) return Error("out of memory");
  archive_write_set_format_zip(w.get());
  if (archive_write_open_filename(w.get(), archivePath.c_str()) != ARCHIVE_OK) return Error(why(w.get()));
  std::vector<fs::path> paths{fs::path(root) / entry};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(fs::path(root) / entry, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path());
  }
  if (ec) return Error(fmt::format("{}: {}", root, ec.message()));
  for (const auto& p : paths) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return Error(fmt::format("{}: cannot read", p.string()));
    std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
    std::string name = p.lexically_relative(root).string();
    if (S_ISDIR(st.st_mode)) name += "/";
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_copy_stat(e.get(), &st);
    std::string link;
    if (S_ISLNK(st.st_mode)) {
      link = fs::read_symlink(p, ec).string();
      archive_entry_set_symlink(e.get(), link.c_str());
      archive_entry_set_size(e.get(), 0);
    } else if (!S_ISREG(st.st_mode)) {
      archive_entry_set_size(e.get(), 0);
    }
    if (archive_write_header(w.get(), e.get()) != ARCHIVE_OK) return Error(why(w.get()));
    if (S_ISREG(st.st_mode)) {
      std::FILE* f = std::fopen(p.c_str(), "rb");
      if (!f) return Error(fmt::format("{}: cannot open", p.string()));
      char buf[65536];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (archive_write_data(w.get(), buf, n) < 0) {
          std::fclose(f);
          return Error(why(w.get()));
        }
      }
      std::fclose(f);
    }
  }
  if (archive_write_close(w.get()) != ARCHIVE_OK) return Error(why(w.get()));
  return {};
}

}  // namespace tvx::platform
