#include "linkcrash/send.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <fmt/format.h>

#include "core/settings.h"
#include "linkcrash/report_text.h"
#include "linkcrash/reports.h"
#include "linknet/http_client.h"

namespace tvx::linkcrash {
namespace {

// RFC 3339 in UTC to the second: 2026-03-14T08:30:05Z.
std::string utcText(std::chrono::system_clock::time_point when) {
  // The fraction is cut off first, since to_time_t may round or truncate: 08:30:05.900 is written
  // as 05.
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A file that cannot be examined gets the present time, so its report can still go out with a
// date.
std::chrono::system_clock::time_point modified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::chrono::system_clock::now();
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

json::Json reportObject(std::string_view kind, std::string_view text, std::chrono::system_clock::time_point when,
                        const Origin& from) {
  json::Json o = json::Json::object();
  o["platform"] = from.platform;
  o["version"] = from.version;
  o["device"] = from.device;
  o["os"] = from.os;
  o["email"] = from.email;
  o["kind"] = cleanKind(kind);
  o["when"] = utcText(when);
  o["text"] = Trim(text);
  return o;
}

Status Send(std::string_view kind, std::string_view text, std::chrono::system_clock::time_point when,
            const Origin& from, const Service& to) {
  std::string url = (to.base.empty() ? settings()->authService : to.base) + "/api/crash";
  // Invalid UTF-8 in a report (a trimmed character, a binary log) is replaced, never refused.
  std::string body = json::dump(reportObject(kind, text, when, from));
  linknet::HTTPOptions options;
  options.userAgent = fmt::format("TavrixLink ({}) {}", from.platform, from.version);
  linknet::HTTPRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.limit = to.limit;
  request.stop = to.stop;
  // The answer's body is not read.
  request.statusOnly = true;
  auto answer = linknet::HTTPClient(options).send(request);
  if (!answer) return answer.error();
  if (answer->status != 200) return Error(fmt::format("the Tavrix service answered {}", answer->status));
  return {};
}

SendOutcome SendPending(const std::string& supportDir, const Origin& from, const Service& to) {
  SendOutcome out;
  for (const std::string& path : Pending(supportDir)) {
    auto text = readTrimmed(path);
    if (!text) continue;
    // The kind comes from the file's name and the time from its last modification, so renaming or
    // touching a waiting report changes what is sent.
    if (auto st = Send(kindOf(path), *text, modified(path), from, to); !st) {
      // With three readable reports and a failure on the second, sent is 1, err is set and the
      // last two files remain.
      out.err = st;
      return out;
    }
    ::unlink(path.c_str());
    out.sent++;
  }
  return out;
}

}  // namespace tvx::linkcrash
