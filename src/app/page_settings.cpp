/*
 * Checks settings handed in by a page and stops at the first value that fails, so the error names
 * one cause. Small predicates each judge one kind of value, and checkPageSettings runs them in a
 * fixed order, skipping the folder list and the size history when they are absent. The folder
 * check also asks the file system, because links decide where a folder really lies; the other
 * predicates look at the value alone.
 */
#include "app/page_settings.h"

#include <filesystem>

#include <fmt/format.h>

#include "core/text.h"
#include "texts/texts.h"

namespace tvx::app {
namespace {

namespace fs = std::filesystem;

// Far beyond any screen, small enough that no size sum overflows.
constexpr std::int64_t kMaxPoints = 1'000'000;
constexpr std::size_t kMaxFolders = 16;
constexpr std::size_t kMaxText = 256;
constexpr std::size_t kMaxHistory = 5;

Error bad(std::string_view what) { return Error(fmt::format("desktop settings: {}", what)); }

// Counts bytes, not characters, and lets bytes from 0x80 up pass, so UTF-8 text is accepted.
bool plainText(std::string_view s) {
  if (s.size() > kMaxText) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

bool placementFits(const Placement& p) {
  return inRange(p.X, -kMaxPoints, kMaxPoints) && inRange(p.Y, -kMaxPoints, kMaxPoints) &&
         inRange(p.W, 0, kMaxPoints) && inRange(p.H, 0, kMaxPoints);
}

// "auto", or a whole percentage the panel can offer.
bool sizeFits(std::string_view t) {
  if (t.empty() || t == "auto") return true;
  // At most three digits, so the sum below cannot overflow: "075" gives 75 and passes, "49" and
  // "501" fail the range.
  if (t.size() > 3 || t.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int n = 0;
  for (char c : t) n = n * 10 + (c - '0');
  return n >= 50 && n <= 500;
}

bool isDate(std::string_view d) {
  if (d.empty()) return true;
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return false;
  }
  return true;
}

// A visible folder below the home folder, named relative to it, that stays inside it also
// through links; it need not exist yet.
bool shareable(const std::string& entry, const std::string& home) {
  if (entry.empty() || entry.front() == '/' || !plainText(entry) || entry.find(',') != std::string::npos) return false;
  for (const auto& part : fs::path(entry)) {
    const std::string name = part.string();
    // A trailing slash gives an empty last part, so "Docs/" is refused too.
    if (name.empty() || name.front() == '.') return false;  // "..", ".", ".ssh"
  }
  std::error_code ec;
  fs::path root = fs::canonical(home, ec);
  if (ec) return false;
  // Resolves the part that exists and keeps the rest, so a link leading out of home shows its real
  // target while a folder not yet made can still pass.
  fs::path real = fs::weakly_canonical(root / entry, ec);
  if (ec) return false;
  auto r = root.begin(), p = real.begin();
  // Compared part by part, not as text: with the root /home/me, the path /home/me2 differs at the
  // third part.
  for (; r != root.end(); ++r, ++p) {
    if (p == real.end() || *p != *r) return false;
  }
  return p != real.end();  // the home folder itself is not shared whole
}

}  // namespace

Status checkPageSettings(const DesktopSettings& s, const std::string& home) {
  if (!s.language.empty() && s.language != "auto" && !texts::isLanguage(s.language)) {
    return bad(fmt::format("{} is not one of the app's languages", quoted(s.language.substr(0, 16))));
  }
  if (!sizeFits(s.text_size)) {
    return bad(fmt::format("the text size {} is not between 50 and 500", quoted(s.text_size.substr(0, 16))));
  }
  if (s.folders) {
    if (s.folders->size() > kMaxFolders) return bad("too many folders");
    for (const auto& f : *s.folders) {
      if (!shareable(f, home)) {
        return bad(fmt::format("the folder {} cannot be shared", quoted(f.substr(0, kMaxText))));
      }
    }
  }
  if (!plainText(s.last_user)) return bad("the Windows user name is too long or holds control characters");
  if (!placementFits(s.window)) return bad("the window lies outside any screen");
  if (s.size_history) {
    if (s.size_history->size() > kMaxHistory) return bad("the size history is too long");
    for (const auto& u : *s.size_history) {
      if (!inRange(u.w, 0, kMaxPoints) || !inRange(u.h, 0, kMaxPoints) || u.seconds < 0 || !isDate(u.last)) {
        return bad("a size history entry is out of range");
      }
    }
  }
  return {};
}

}  // namespace tvx::app
