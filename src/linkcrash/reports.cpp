/*
 * Stores crash reports as separate text files in one folder and lists those still waiting. The
 * file name carries the time, which gives the order, and the kind, which kindOf reads back. Save
 * writes a report and then prunes; prune takes its list from Pending, so both agree on what counts
 * as a report.
 */
#include "linkcrash/reports.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "linkcrash/report_text.h"

namespace tvx::linkcrash {
namespace {

// 20260314-093005.127: local time, milliseconds last, so names sort in the order of writing.
std::string stamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  // Padding to three digits keeps the order: 7 ms becomes 007 and sorts before 012.
  return fmt::format("{}.{:03}", buf, ms);
}

bool isReportName(std::string_view name) {
  // Ten is the length of "crash-" and ".txt" together, so the two tests cannot overlap.
  return name.size() >= 10 && name.substr(0, 6) == "crash-" && name.substr(name.size() - 4) == ".txt";
}

}  // namespace

std::string crashesDir(const std::string& supportDir) { return supportDir + "/crashes"; }

std::string cleanKind(std::string_view kind) {
  std::string out;
  for (char c : kind) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // Dropping dashes, dots and slashes keeps the kind one piece of the file name, so kindOf finds
    // it after the last dash: "Go-Crash 2" becomes "gocrash2".
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) out += l;
  }
  return out.empty() ? "app" : out;
}

std::string kindOf(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".txt") name.remove_suffix(4);
  std::size_t dash = name.rfind('-');
  return dash == std::string_view::npos ? "app" : std::string(name.substr(dash + 1));
}

Result<std::string> Save(const std::string& supportDir, std::string_view kind, std::string_view text) {
  std::string clean = cleanKind(kind);
  std::string body = trimSpace(text);
  if (body.empty()) return Error("empty report");
  const std::string dir = crashesDir(supportDir);
  if (auto st = files::makeDirs(dir, 0700); !st) return st.error();
  std::string path = fmt::format("{}/crash-{}-{}.txt", dir, stamp(), clean);
  // The temporary name does not end in ".txt", so a half-written report is never pending.
  if (auto st = files::write(path, Trim(body), 0600); !st) return st.error();
  prune(dir);
  return path;
}

std::vector<std::string> Pending(const std::string& supportDir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(crashesDir(supportDir), ec);
  // A folder that does not exist yet is no failure here, just nothing pending.
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    std::string name = it->path().filename().string();
    if (isReportName(name)) names.push_back(name);
  }
  // The directory comes in no set order; sorting by name puts the oldest report first, which prune
  // needs.
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(crashesDir(supportDir) + "/" + n);
  return out;
}

void prune(const std::string& dir) {
  // Pending takes the support folder, the parent of the crashes folder.
  std::string support = std::filesystem::path(dir).parent_path().string();
  auto list = Pending(support);
  // Adding on the left avoids an unsigned wrap when fewer than kKeptReports exist. With two too
  // many, indexes 0 and 1, the oldest, are deleted.
  for (std::size_t i = 0; i + kKeptReports < list.size(); i++) ::unlink(list[i].c_str());
}

}  // namespace tvx::linkcrash
