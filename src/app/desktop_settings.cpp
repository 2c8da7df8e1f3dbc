/*
 * Keeps the desktop preferences in a JSON file. A load decodes the text over the defaults, turns
 * old pixel sizes into zooms and lays the current PC's entry over the shared values. A save goes
 * the other way: the per-PC values move into that PC's entry and the stored shared ones are put
 * back at the top level. The page's save first fills in what the page left out, then goes through
 * the same path.
 */
#include "app/desktop_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "app/context.h"
#include "app/current_pc.h"
#include "app/page_settings.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "texts/texts.h"

namespace tvx::app {
namespace {

// A whole number with an optional sign and nothing around it.
std::optional<std::int64_t> parseInt(std::string_view s) {
  // from_chars accepts a minus but no plus, so the plus is taken off by hand; without the second
  // check "+-5" would pass as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be used: "125%" stops at the percent sign and is refused. Empty and
  // overflowing text come back as an error code.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

int DesktopSettings::sizePercent() const {
  auto n = parseInt(text_size);
  // Out of range is not clamped: 40 and 600 both give 100, as "auto" does.
  if (n && *n >= 50 && *n <= 500) return static_cast<int>(*n);
  return 100;
}

bool fromJson(const json::Json& v, Placement& out) { return json::decode(v, out); }
bool fromJson(const json::Json& v, SizeUse& out) { return json::decode(v, out); }
bool fromJson(const json::Json& v, PcSettings& out) { return json::decode(v, out); }
bool fromJson(const json::Json& v, DesktopSettings& out) { return json::decode(v, out); }

json::Json toJson(const Placement& p) { return json::encode(p); }
json::Json toJson(const SizeUse& u) { return json::encode(u); }
json::Json toJson(const PcSettings& p) { return json::encode(p); }
json::Json toJson(const DesktopSettings& s) { return json::encode(s); }

std::string desktopSettingsFile() {
  return supportDir() + (testMode() ? "/desktop-test.json" : "/desktop.json");
}

void normaliseDesktopSettings(DesktopSettings& s, double screenScale) {
  if (s.text_size.empty()) s.text_size = "auto";
  // The marker makes the conversion happen once. Without it each read would divide again, and 400
  // on a scale of 2 would shrink to 200, then to 100.
  if (s.size_is == "zoom") return;
  if (auto n = parseInt(s.text_size)) {
    // A scale that is not finite or is below 1 counts as 1, so the division never enlarges the
    // size or meets a zero.
    double scale = std::isfinite(screenScale) ? std::max(screenScale, 1.0) : 1.0;
    double rounded = std::floor(static_cast<double>(*n) / scale + 0.5);
    std::int64_t m = 100;
    // Compared while still a double, so a huge stored number never reaches the integer cast.
    if (rounded >= 500) {
      m = 500;
    } else if (rounded > 100) {
      m = static_cast<std::int64_t>(rounded);
      // Rounded to the nearest whole, then down to a multiple of 5: 225 at scale 2 is 112.5, then
      // 113, then 110. A result of 100 or less stays 100, so 150 at scale 2 gives 100.
      m -= m % 5;
    }
    s.text_size = std::to_string(m);
  }
  s.size_is = "zoom";
}

DesktopSettings decodeDesktopSettings(std::string_view text, double screenScale) {
  DesktopSettings s;
  if (auto doc = json::parse(text)) {
    // Decoded into a separate object, so a failed decode leaves the defaults whole.
    DesktopSettings decoded;
    if (fromJson(*doc, decoded)) s = std::move(decoded);
  }
  normaliseDesktopSettings(s, screenScale);
  return s;
}

Result<std::string> encodeDesktopSettings(const DesktopSettings& s) {
  try {
    return json::dumpIndented(toJson(s));
  } catch (const std::exception& e) {
    return Error(fmt::format("encode desktop settings: {}", e.what()));
  }
}

DesktopSettings rawDesktopSettings() {
  auto text = files::read(desktopSettingsFile());
  return decodeDesktopSettings(text ? std::string_view(*text) : std::string_view(), platform::screenScale());
}

DesktopSettings loadDesktopSettings() {
  DesktopSettings s = rawDesktopSettings();
  const std::string pc = currentPC();
  if (pc.empty() || !s.per_pc) return s;
  auto it = s.per_pc->find(pc);
  if (it == s.per_pc->end()) return s;
  const PcSettings& own = it->second;
  s.text_size = own.text_size.empty() ? "auto" : own.text_size;
  s.fullscreen = own.fullscreen;
  s.all_monitors = own.all_monitors;
  // Copied even when absent, so the shared history is never taken for this PC's own.
  s.size_history = own.size_history;
  if (own.window.usable()) s.window = own.window;
  return s;
}

namespace {

// desktop.json is there but holds nothing the reader understands (cut short, not JSON).
bool storedFileUnreadable() {
  const std::string path = desktopSettingsFile();
  if (!files::exists(path)) return false;
  auto text = files::read(path);
  if (!text) return true;
  // A missing or blank file holds nothing to lose and may be overwritten; one that exists but
  // cannot be read, or whose JSON is not an object, may not.
  if (trimSpace(*text).empty()) return false;
  auto doc = json::parse(*text);
  return !doc || !doc->is_object();
}

}  // namespace

Status saveDesktopSettings(DesktopSettings s, SavedBy by) {
  if (storedFileUnreadable()) {
    // Defaults written by the app's own bookkeeping would wipe what the user had set.
    if (by != SavedBy::user) return Error("desktop settings: " + desktopSettingsFile() + " cannot be read; left as it is");
    // The user's own change goes in; the old file is kept beside it.
    (void)::rename(desktopSettingsFile().c_str(), (desktopSettingsFile() + ".unreadable").c_str());
  }
  if (auto ctx = app(); s.language != ctx->languages.chosen()) {
    ctx->languages.setChosen(s.language);
    // Does nothing until the window has set its installer.
    ctx->languages.installScript();
  }
  // The caller's text size is taken to be a zoom already; the marker keeps the next read from
  // dividing it.
  s.size_is = "zoom";
  DesktopSettings stored = rawDesktopSettings();
  const std::string pc = currentPC();
  if (!pc.empty()) {
    if (!stored.per_pc) stored.per_pc.emplace();
    auto& entries = *stored.per_pc;
    if (!s.size_history) {
      if (auto it = entries.find(pc); it != entries.end()) s.size_history = it->second.size_history;
    }
    // The entry has to be built before the lines below put the stored shared values back into `s`.
    // With "150" for this PC and a shared "auto", the entry gets "150" and the top level stays
    // "auto".
    entries[pc] = PcSettings{s.text_size, s.fullscreen, s.all_monitors, s.window, s.size_history};
    s.text_size = stored.text_size;
    s.fullscreen = stored.fullscreen;
    s.all_monitors = stored.all_monitors;
    s.window = stored.window;
    s.size_history.reset();
    // Moved last, because `entries` refers into this map.
    s.per_pc = std::move(stored.per_pc);
  } else if (!s.per_pc) {
    s.per_pc = std::move(stored.per_pc);
  }
  auto text = encodeDesktopSettings(s);
  if (!text) return text.error();
  const std::string dir = supportDir();
  if (!files::exists(dir)) (void)files::makeDirs(dir, 0700);
  return files::write(desktopSettingsFile(), *text, 0600);
}

Status savePageSettings(DesktopSettings p) {
  if (Status st = checkPageSettings(p, homeDir()); !st) return st;
  // The page may not write other PCs' values; they stay as stored.
  p.per_pc.reset();
  // Loaded with the current PC's values applied, so a missing window or history is filled from
  // that PC's own before the shared one.
  DesktopSettings current = loadDesktopSettings();
  p.last_pc = current.last_pc;
  if (!p.window.usable()) p.window = current.window;
  if (!p.size_history) p.size_history = std::move(current.size_history);
  return saveDesktopSettings(std::move(p), SavedBy::user);
}

}  // namespace tvx::app
