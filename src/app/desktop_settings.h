#pragma once
// The user's desktop preferences: one JSON file in the support folder, with the values that
// may differ per PC kept under `per_pc`. Nothing is cached: every call reads the file again.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/json_record.h"
#include "linkui/size_history.h"

namespace tvx::app {

// A remembered desktop window in screen points, origin at the top left of the display space.
struct Placement {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t W = 0;
  std::int64_t H = 0;

  // Smaller windows are leftovers of a failed session and count as nothing remembered.
  bool usable() const { return W > 200 && H > 150; }
  bool operator==(const Placement&) const = default;
};

inline auto jsonFields(const Placement*) {
  return std::tuple{json::field("X", &Placement::X), json::field("Y", &Placement::Y), json::field("W", &Placement::W),
                    json::field("H", &Placement::H)};
}

// A window size and how long it was used, last on `last` (year-month-day).
using SizeUse = linkui::SizeUse;

struct PcSettings {
  std::string text_size;
  bool fullscreen = false;
  bool all_monitors = false;
  Placement window;
  std::optional<std::vector<SizeUse>> size_history;

  bool operator==(const PcSettings&) const = default;
};

inline auto jsonFields(const PcSettings*) {
  using P = PcSettings;
  return std::tuple{json::field("text_size", &P::text_size), json::field("fullscreen", &P::fullscreen),
                    json::field("all_monitors", &P::all_monitors), json::field("window", &P::window),
                    json::field("size_history", &P::size_history, json::Write::unlessEmpty)};
}

struct DesktopSettings {
  bool fullscreen = false;
  bool all_monitors = false;
  std::string text_size = "auto";
  std::string size_is;
  bool sharp = false;
  bool slow_line = false;
  // Absent (null in the file) is kept apart from an empty list.
  std::optional<std::vector<std::string>> folders;
  std::string last_user;
  std::string last_pc;
  std::string language;
  Placement window;
  // Absent means "not sent": a save then keeps the stored history; an empty list clears it.
  std::optional<std::vector<SizeUse>> size_history;
  std::optional<std::map<std::string, PcSettings>> per_pc;

  // `text_size` as a whole percentage between 50 and 500, else 100.
  int sizePercent() const;

  bool operator==(const DesktopSettings&) const = default;
};

inline auto jsonFields(const DesktopSettings*) {
  using D = DesktopSettings;
  using json::field;
  // std::map keeps the PC names sorted, so the file does not churn between saves.
  return std::tuple{field("fullscreen", &D::fullscreen),   field("all_monitors", &D::all_monitors),
                    field("text_size", &D::text_size),     field("size_is", &D::size_is),
                    field("sharp", &D::sharp),             field("slow_line", &D::slow_line),
                    field("folders", &D::folders),         field("last_user", &D::last_user),
                    field("last_pc", &D::last_pc),         field("language", &D::language),
                    field("window", &D::window),           field("size_history", &D::size_history, json::Write::unlessEmpty),
                    field("per_pc", &D::per_pc, json::Write::unlessEmpty)};
}

using placement = Placement;
using pcSettings = PcSettings;
using desktopSettings = DesktopSettings;

// Decoding is tolerant: keys match without regard to case, unknown keys are ignored, and a
// member of the wrong type keeps what `out` held. False only when `v` is not an object.
bool fromJson(const json::Json& v, Placement& out);
bool fromJson(const json::Json& v, SizeUse& out);
bool fromJson(const json::Json& v, PcSettings& out);
bool fromJson(const json::Json& v, DesktopSettings& out);

json::Json toJson(const Placement& p);
json::Json toJson(const SizeUse& u);
json::Json toJson(const PcSettings& p);
json::Json toJson(const DesktopSettings& s);

// desktop.json in the support folder, desktop-test.json in test mode.
std::string desktopSettingsFile();

// Converts a `text_size` stored by older versions in screen pixels (`size_is` not "zoom") to
// a zoom for a display of `screenScale` pixels per point; an empty `text_size` becomes "auto".
void normaliseDesktopSettings(DesktopSettings& s, double screenScale);
// The file's text decoded over the defaults and normalised; text that is not JSON gives the defaults.
DesktopSettings decodeDesktopSettings(std::string_view text, double screenScale);
// The file as it would be written: two-space indentation, no trailing newline.
Result<std::string> encodeDesktopSettings(const DesktopSettings& s);

// The file as stored, normalised, without the current PC's values applied.
DesktopSettings rawDesktopSettings();
// The settings for the current PC: its own text size, full-screen choices, size history, and its
// window when usable, laid over the shared ones.
DesktopSettings loadDesktopSettings();
// Writes `s`; with a PC current, its per-PC values go to that PC's entry and the shared top
// level keeps what it had.
// A file that is there but cannot be read is left alone unless the user made the change
// (it is then kept as desktop.json.unreadable).
enum class SavedBy { app, user };
Status saveDesktopSettings(DesktopSettings s, SavedBy by = SavedBy::app);
// The page's save: the page cannot change `last_pc`, and a window or size history it does
// not carry keeps the remembered one.
Status savePageSettings(DesktopSettings p);

}  // namespace tvx::app
