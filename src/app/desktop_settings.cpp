#include "app/desktop_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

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
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

void readHistory(const json::Json& obj, std::string_view key, std::optional<std::vector<SizeUse>>& out) {
  const json::Json* m = json::member(obj, key);
  if (!m) return;
  if (m->is_null()) {
    out.reset();
    return;
  }
  if (!m->is_array()) return;
  std::vector<SizeUse> list;
  for (const auto& e : *m) {
    SizeUse u;
    // One damaged entry should not cost the user the rest of the history.
    if (fromJson(e, u)) list.push_back(std::move(u));
  }
  out = std::move(list);
}

void readPlacement(const json::Json& obj, std::string_view key, Placement& out) {
  if (const json::Json* m = json::member(obj, key)) fromJson(*m, out);
}

json::Json historyJson(const std::vector<SizeUse>& list) {
  json::Json a = json::Json::array();
  for (const auto& u : list) a.push_back(toJson(u));
  return a;
}

}  // namespace

int DesktopSettings::sizePercent() const {
  auto n = parseInt(text_size);
  if (n && *n >= 50 && *n <= 500) return static_cast<int>(*n);
  return 100;
}

bool fromJson(const json::Json& v, Placement& out) {
  if (!v.is_object()) return false;
  json::read(v, "X", out.X);
  json::read(v, "Y", out.Y);
  json::read(v, "W", out.W);
  json::read(v, "H", out.H);
  return true;
}

bool fromJson(const json::Json& v, SizeUse& out) {
  if (!v.is_object()) return false;
  json::read(v, "w", out.w);
  json::read(v, "h", out.h);
  json::read(v, "seconds", out.seconds);
  json::read(v, "last", out.last);
  return true;
}

bool fromJson(const json::Json& v, PcSettings& out) {
  if (!v.is_object()) return false;
  json::read(v, "text_size", out.text_size);
  json::read(v, "fullscreen", out.fullscreen);
  json::read(v, "all_monitors", out.all_monitors);
  readPlacement(v, "window", out.window);
  readHistory(v, "size_history", out.size_history);
  return true;
}

bool fromJson(const json::Json& v, DesktopSettings& out) {
  if (!v.is_object()) return false;
  json::read(v, "fullscreen", out.fullscreen);
  json::read(v, "all_monitors", out.all_monitors);
  json::read(v, "text_size", out.text_size);
  json::read(v, "size_is", out.size_is);
  json::read(v, "sharp", out.sharp);
  json::read(v, "slow_line", out.slow_line);
  if (const json::Json* m = json::member(v, "folders"); m && m->is_null()) {
    out.folders.reset();
  } else {
    std::vector<std::string> folders;
    if (json::read(v, "folders", folders)) out.folders = std::move(folders);
  }
  json::read(v, "last_user", out.last_user);
  json::read(v, "last_pc", out.last_pc);
  json::read(v, "language", out.language);
  readPlacement(v, "window", out.window);
  readHistory(v, "size_history", out.size_history);
  if (const json::Json* m = json::member(v, "per_pc")) {
    if (m->is_null()) {
      out.per_pc.reset();
    } else if (m->is_object()) {
      std::map<std::string, PcSettings> map;
      for (auto it = m->begin(); it != m->end(); ++it) {
        PcSettings pc;
        if (fromJson(it.value(), pc)) map[it.key()] = std::move(pc);
      }
      out.per_pc = std::move(map);
    }
  }
  return true;
}

json::Json toJson(const Placement& p) {
  json::Json j = json::Json::object();
  j["X"] = p.X;
  j["Y"] = p.Y;
  j["W"] = p.W;
  j["H"] = p.H;
  return j;
}

json::Json toJson(const SizeUse& u) {
  json::Json j = json::Json::object();
  j["w"] = u.w;
  j["h"] = u.h;
  j["seconds"] = u.seconds;
  j["last"] = u.last;
  return j;
}

json::Json toJson(const PcSettings& p) {
  json::Json j = json::Json::object();
  j["text_size"] = p.text_size;
  j["fullscreen"] = p.fullscreen;
  j["all_monitors"] = p.all_monitors;
  j["window"] = toJson(p.window);
  if (p.size_history && !p.size_history->empty()) j["size_history"] = historyJson(*p.size_history);
  return j;
}

json::Json toJson(const DesktopSettings& s) {
  json::Json j = json::Json::object();
  j["fullscreen"] = s.fullscreen;
  j["all_monitors"] = s.all_monitors;
  j["text_size"] = s.text_size;
  j["size_is"] = s.size_is;
  j["sharp"] = s.sharp;
  j["slow_line"] = s.slow_line;
  if (s.folders) {
    j["folders"] = *s.folders;
  } else {
    j["folders"] = nullptr;
  }
  j["last_user"] = s.last_user;
  j["last_pc"] = s.last_pc;
  j["language"] = s.language;
  j["window"] = toJson(s.window);
  if (s.size_history && !s.size_history->empty()) j["size_history"] = historyJson(*s.size_history);
  if (s.per_pc && !s.per_pc->empty()) {
    // std::map keeps the PC names sorted, so the file does not churn between saves.
    json::Json m = json::Json::object();
    for (const auto& [name, pc] : *s.per_pc) m[name] = toJson(pc);
    j["per_pc"] = std::move(m);
  }
  return j;
}

std::string desktopSettingsFile() {
  return supportDir() + (testMode() ? "/desktop-test.json" : "/desktop.json");
}

void normaliseDesktopSettings(DesktopSettings& s, double screenScale) {
  if (s.text_size.empty()) s.text_size = "auto";
  if (s.size_is == "zoom") return;
  if (auto n = parseInt(s.text_size)) {
    double scale = std::isfinite(screenScale) ? std::max(screenScale, 1.0) : 1.0;
    double rounded = std::floor(static_cast<double>(*n) / scale + 0.5);
    std::int64_t m = 100;
    if (rounded >= 500) {
      m = 500;
    } else if (rounded > 100) {
      m = static_cast<std::int64_t>(rounded);
      m -= m % 5;
    }
    s.text_size = std::to_string(m);
  }
  s.size_is = "zoom";
}

DesktopSettings decodeDesktopSettings(std::string_view text, double screenScale) {
  DesktopSettings s;
  if (auto doc = json::parse(text)) {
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
  if (s.language != texts::chosen()) {
    texts::setChosen(s.language);
    // Does nothing until the window has set its installer.
    texts::installScript();
  }
  s.size_is = "zoom";
  DesktopSettings stored = rawDesktopSettings();
  const std::string pc = currentPC();
  if (!pc.empty()) {
    if (!stored.per_pc) stored.per_pc.emplace();
    auto& entries = *stored.per_pc;
    if (!s.size_history) {
      if (auto it = entries.find(pc); it != entries.end()) s.size_history = it->second.size_history;
    }
    entries[pc] = PcSettings{s.text_size, s.fullscreen, s.all_monitors, s.window, s.size_history};
    s.text_size = stored.text_size;
    s.fullscreen = stored.fullscreen;
    s.all_monitors = stored.all_monitors;
    s.window = stored.window;
    s.size_history.reset();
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
  DesktopSettings current = loadDesktopSettings();
  p.last_pc = current.last_pc;
  if (!p.window.usable()) p.window = current.window;
  if (!p.size_history) p.size_history = std::move(current.size_history);
  return saveDesktopSettings(std::move(p), SavedBy::user);
}

}  // namespace tvx::app
