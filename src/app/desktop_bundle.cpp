/*
 * Builds a separate application bundle for one PC around a copy of the desktop client, and keeps
 * the shell's entry for it in step. desktopBundle compares a stamp of the client and launcher with
 * the one stored in the bundle; when they match it only refreshes the entry. Otherwise it fills a
 * hidden sibling folder, writes the stamp there last, and renames the folder into place. On
 * failure the answer carries the caller's own client path with the error, so there is still a
 * program to run.
 */
#include "app/desktop_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "app/desktop_entry.h"
#include "core/files.h"
#include "core/icns.h"
#include "core/log.h"
#include "core/per_pc_names.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/desktop_icon.h"

namespace fs = std::filesystem;

namespace tvx::app {
namespace {

// Reads errno, so it has to be called right after the failed call, before anything else can
// overwrite it.
Error sysError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

Status makeDir(const std::string& path) {
  // A folder that already exists is accepted. The chmod follows because the umask can take bits
  // away from the mode given to mkdir.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return sysError("mkdir", path);
  if (::chmod(path.c_str(), 0755) != 0) return sysError("chmod", path);
  return okStatus();
}

// How long a client must have been left unmodified before readClient copies it whole.
constexpr std::chrono::seconds clientSettle{2};

struct ClientCopy {
  std::string bytes;
  long long size = 0;
  long long seconds = 0;
};

// The inode is compared too, so another file put at the same path counts as different even with
// equal size and times.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ino == b.st_ino;
}

// Reads the client through one descriptor and checks that it did not change meanwhile, so a
// client being replaced is never copied half old, half new. `whole` false only takes its stamp.
Result<ClientCopy> readClient(const std::string& path, bool whole) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path);
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    // The error is made before the close, which may change errno.
    Error e = sysError("stat", path);
    ::close(fd);
    return e;
  }
  if (!S_ISREG(before.st_mode)) {
    ::close(fd);
    return Error(path + " is not a file");
  }
  ClientCopy copy{"", static_cast<long long>(before.st_size), static_cast<long long>(before.st_mtim.tv_sec)};
  if (whole) {
    // A client written moments ago may still be being written, and a change within the same
    // second would not change the stamp: such a client is not copied until it has settled.
    const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(before.st_mtim.tv_sec) +
                                                               std::chrono::nanoseconds(before.st_mtim.tv_nsec));
    // An empty client is refused as well, and so is one dated in the future, since its negative
    // age is below the limit.
    if (before.st_size == 0 || std::chrono::system_clock::now() - written < clientSettle) {
      ::close(fd);
      return Error("the desktop program " + path + " is being written");
    }
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Error e = sysError("read", path);
        ::close(fd);
        return e;
      }
      if (n == 0) break;
      copy.bytes.append(buf, static_cast<std::size_t>(n));
    }
    struct stat after {};
    struct stat now {};
    // Each check catches a different change: the descriptor's stat a write into the open file, the
    // byte count a read that came out shorter or longer than the size, and the path's stat a new
    // file renamed over the old one, which the open descriptor would not show.
    const bool changed = ::fstat(fd, &after) != 0 || !sameFile(before, after) ||
                         copy.bytes.size() != static_cast<std::size_t>(before.st_size) ||
                         ::stat(path.c_str(), &now) != 0 || !sameFile(before, now);
    if (changed) {
      ::close(fd);
      return Error("the desktop program " + path + " changed while it was copied");
    }
  }
  ::close(fd);
  return copy;
}

// The icon set of the badged icon in the macOS icon format; empty when a size cannot be made.
std::string iconFile(const std::string& png) {
  std::vector<icns::Element> elements;
  for (const auto& [name, px] : icns::iconSet()) {
    const bool twice = name.find("@2x") != std::string::npos;
    auto scaled = platform::scaledPng(png, px);
    if (!scaled) return "";
    // A name with "@2x" holds doubled pixels: an entry of 64 px is drawn at 64 but typed as size
    // 32, doubled.
    elements.push_back({icns::typeFor(twice ? px / 2 : px, twice), std::move(*scaled)});
  }
  return icns::write(elements);
}

// The shell's entry starts the bundle's launcher, so a bundle without one gets none.
void refreshEntry(const std::string& applications, const std::string& pc, const std::string& bundle) {
  if (!files::exists(bundle + "/Contents/MacOS/launcher")) {
    // This also clears an entry left by an earlier bundle that did have a launcher.
    removeDesktopEntry(applications, pc);
    return;
  }
  if (auto st = writeDesktopEntry(applications, pc, bundle); !st) logf("desktop: {}", st.error().text());
}

}  // namespace

std::string bundleStamp(long long clientSize, long long clientTime, std::size_t launcherSize) {
  std::string stamp = std::to_string(clientSize) + " " + std::to_string(clientTime);
  // Size 1000, time 1700000000 and a launcher of 52 bytes give "1000 1700000000 L52"; without a
  // launcher the text ends after the time, so gaining or losing one forces a rebuild.
  if (launcherSize > 0) stamp += " L" + std::to_string(launcherSize);
  return stamp;
}

std::string infoPlist(const std::string& pc, const std::string& idPrefix, bool launcher, bool icon) {
  // Escaped because the name is placed inside XML text.
  const std::string PC = htmlEscape(toUpper(pc));
  auto str = [](const std::string& key, const std::string& value) {
    return "  <key>" + key + "</key><string>" + value + "</string>\n";
  };
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n";
  text += str("CFBundleName", PC);
  text += str("CFBundleDisplayName", PC);
  text += str("CFBundleIdentifier", htmlEscape(idPrefix + ".link.desktop." + toLower(pc)));
  // Has to name a file present in Contents/MacOS; without a launcher the client copy is started
  // directly.
  text += str("CFBundleExecutable", launcher ? "launcher" : "sdl-freerdp");
  text += str("CFBundlePackageType", "APPL");
  if (icon) text += str("CFBundleIconFile", "desk");
  text += str("LSMinimumSystemVersion", "13.0");
  text += "  <key>NSHighResolutionCapable</key><true/>\n";
  text += str("NSMicrophoneUsageDescription", "The Windows desktop uses your microphone when you dictate on the PC.");
  text += "</dict>\n</plist>\n";
  return text;
}

BundleAnswer desktopBundle(const std::string& client, const std::string& pc, const BundleOptions& opts) {
  const std::string PC = toUpper(pc);
  if (PC.empty()) return {client, std::nullopt};
  // Checked before the name becomes part of any path that is created, renamed or deleted below.
  if (!isPCName(PC)) return {client, Error("the PC name " + quoted(pc) + " is not usable for a bundle")};

  const std::string desktops = opts.desktops.empty() ? desktopsDir() : opts.desktops;
  const std::string applications = opts.applications.empty() ? applicationsDir() : opts.applications;
  const std::string idPrefix = opts.idPrefix.empty() ? settings()->bundleIdPrefix : opts.idPrefix;
  const std::string lower = toLower(pc);

  std::error_code ec;
  // The app's folders are derived by walking up from the client: /opt/A.app/Contents/MacOS/client
  // gives the MacOS folder, then /opt/A.app/Contents, then /opt/A.app.
  const fs::path clientPath = fs::absolute(client, ec);
  const fs::path clientFolder = clientPath.parent_path();
  const fs::path appContents = clientFolder.parent_path();
  const fs::path appBundle = appContents.parent_path();
  const std::string launcherSource = (clientFolder / "TavrixLinkDesktop").string();

  auto stat = readClient(client, false);
  if (!stat) return {client, stat.error()};
  // A launcher that is missing or cannot be read becomes empty text, which means a bundle without
  // one.
  const std::string launcher = files::read(launcherSource).valueOr("");
  const std::string stamp = bundleStamp(stat->size, stat->seconds, launcher.size());

  const std::string bundle = desktops + "/" + desktopBundleName(PC);
  const std::string program = bundle + "/Contents/MacOS/sdl-freerdp";
  // A missing or unreadable stamp counts as a mismatch and leads to a rebuild. On a match the
  // entry is still refreshed, so one that was deleted comes back.
  if (auto built = files::read(bundle + "/Contents/built-from"); built && *built == stamp) {
    refreshEntry(applications, lower, bundle);
    return {program, std::nullopt};
  }

  // Built beside the bundle and swapped in whole, so the shell and the launcher never see a
  // half-made bundle and a failed build leaves the last good one in place.
  const std::string part = desktops + "/." + desktopBundleName(PC) + ".part";
  const std::string old = desktops + "/." + desktopBundleName(PC) + ".old";
  // For failures once the partial folder may exist: removes it and hands back the original client.
  auto fail = [&](Error e) -> BundleAnswer {
    (void)files::removeAll(part);
    return {client, std::move(e)};
  };
  if (auto st = files::makeDirs(desktops, 0755); !st) return {client, st.error()};
  (void)files::removeAll(part);
  // makeDir creates a single level, so parents come first; the empty string stands for the bundle
  // folder itself.
  for (const char* dir : {"", "/Contents", "/Contents/MacOS"}) {
    if (auto st = makeDir(part + dir); !st) return fail(st.error());
  }
  (void)makeDir(part + "/Contents/Resources");

  auto copy = readClient(client, true);
  if (!copy) return fail(copy.error());
  // The stamp stored at the end comes from the first look at the client, so the bytes copied now
  // must belong to that same size and time.
  if (copy->size != stat->size || copy->seconds != stat->seconds)
    return fail(Error("the desktop program " + client + " changed while it was copied"));
  if (auto st = files::write(part + "/Contents/MacOS/sdl-freerdp", copy->bytes, 0755); !st)
    return fail(st.error());
  copy->bytes.clear();

  // The libraries are linked, not copied, so the bundle depends on the app's Frameworks folder
  // staying at this path.
  const std::string frameworks = (appContents / "Frameworks").string();
  const std::string link = part + "/Contents/Frameworks";
  int rc;
  do {
    rc = ::symlink(frameworks.c_str(), link.c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(sysError("symlink", link));

  bool hasLauncher = false;
  // The launcher is optional: if writing it fails, the build goes on and the property list names
  // the client instead.
  if (!launcher.empty() && files::write(part + "/Contents/MacOS/launcher", launcher, 0755)) {
    hasLauncher = true;
    (void)files::write(part + "/Contents/Resources/app-path", appBundle.string() + "\n", 0644);
  }

  bool hasIcon = false;
  const std::string png = part + "/Contents/Resources/desk.png";
  // The badge is the first character of the capitalised name. Any failure here only leaves the
  // icon out of the property list.
  if (desktopIcon((appContents / "Resources" / "TavrixLink.icns").string(), PC.substr(0, 1), png, 1024)) {
    if (auto drawn = files::read(png)) {
      std::string icon = iconFile(*drawn);
      hasIcon = !icon.empty() && files::write(part + "/Contents/Resources/desk.icns", icon, 0644).ok();
    }
  }

  // Written after the launcher and icon steps, because it may name only what really got into the
  // bundle.
  if (auto st =
          files::write(part + "/Contents/Info.plist", infoPlist(PC, idPrefix, hasLauncher, hasIcon), 0644);
      !st)
    return fail(st.error());
  // No ad-hoc signature on Linux: nothing here checks one.
  (void)files::write(part + "/Contents/built-from", stamp, 0644);

  (void)files::removeAll(old);
  // A rename cannot replace a folder that has contents, so the current bundle is first moved
  // aside.
  const bool hadOne = files::exists(bundle);
  if (hadOne && ::rename(bundle.c_str(), old.c_str()) != 0) return fail(sysError("rename", bundle));
  if (::rename(part.c_str(), bundle.c_str()) != 0) {
    // The error is taken before the old bundle is moved back, as that rename may change errno.
    Error e = sysError("rename", part);
    if (hadOne) (void)::rename(old.c_str(), bundle.c_str());
    return fail(e);
  }
  (void)files::removeAll(old);
  // Only after the swap, since the entry depends on finding the launcher at the bundle's final
  // path.
  refreshEntry(applications, lower, bundle);
  logf("desktop: app for {} made ({})", PC, bundle);
  return {program, std::nullopt};
}

}  // namespace tvx::app
