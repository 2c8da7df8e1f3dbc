/*
 * Asks the service for the latest version per platform and reports one only if it is newer than
 * the current. AvailableCached puts a cache before such a check: it answers at once with the last
 * result and renews an old one in the background.
 */
#include "linkupdate/version_check.h"

#include <map>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "linkupdate/version.h"

namespace tvx::linkupdate {

namespace {
constexpr auto cacheFor = std::chrono::minutes(10);
constexpr std::size_t maxVersionAnswer = 4096;
}  // namespace

Result<std::string> Latest(const linknet::HTTPClient& client, const std::string& serviceBase, const std::string& platform) {
  linknet::HTTPRequest q;
  q.url = serviceBase + "/api/link-version";
  q.limit = std::chrono::seconds(20);
  q.maxAnswer = maxVersionAnswer;
  auto a = client.send(q);
  if (!a) return a.error();
  if (a->status != 200) return Error(fmt::format("the Tavrix service answered {}", a->status));
  auto doc = json::parseFirst(a->body);
  if (!doc || !doc->is_object()) return Error("the version answer is not a JSON object");
  std::map<std::string, std::string> versions;
  for (const auto& [k, v] : doc->items()) {
    // One value that is not text fails the whole answer, even if it belongs to another platform.
    if (!v.is_string()) return Error(fmt::format("the version of {} is not a text", quoted(k)));
    versions[k] = v.get<std::string>();
  }
  auto it = versions.find(platform);
  // A platform missing from the answer gives an empty text, not an error; Newer then finds nothing
  // newer.
  return it == versions.end() ? std::string() : trimSpace(it->second);
}

std::string Available(const linknet::HTTPClient& client, const std::string& serviceBase, const std::string& platform,
                      const std::string& current) {
  auto latest = Latest(client, serviceBase, platform);
  // A failed request looks the same to the caller as having no update.
  if (!latest || !Newer(current, *latest)) return {};
  return *latest;
}

VersionCheck::~VersionCheck() {
  // Waits for a running check, whose thread still uses this object's members.
  std::lock_guard held(taskLock_);
  if (task_.joinable()) task_.join();
}

std::string VersionCheck::AvailableCached(std::function<std::string()> check) {
  std::string answer;
  bool start = false;
  {
    std::lock_guard held(lock_);
    // The flag is set under the same lock, so of several callers at once only one starts a check.
    if (!running_ && (!at_ || now_() - *at_ >= cacheFor)) {
      running_ = true;
      start = true;
    }
    // Read before the new check starts: the first call returns the initial answer, and a later
    // call brings the fresh one.
    answer = answer_;
  }
  if (start) {
    std::lock_guard held(taskLock_);
    // The earlier check has cleared its flag, so joining it waits for nothing but its return.
    task_ = std::jthread([this, check = std::move(check)] {
      // Runs without lock_, so callers get the old answer meanwhile instead of waiting.
      std::string found = check();
      std::lock_guard done(lock_);
      answer_ = std::move(found);
      // The ten minutes count from the end of the check, and an empty result is kept just as long.
      at_ = now_();
      running_ = false;
    });
  }
  return answer;
}

}  // namespace tvx::linkupdate
