/*
 * Keeps one process-wide BuildSettings behind a mutex, loaded on first use and replaceable later.
 * Loading starts from the defaults, takes the bundle's configuration text, then applies the
 * override file, which so has the last word.
 */
#include "core/settings.h"

#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"

namespace tvx {
namespace {
std::mutex mu;
std::shared_ptr<const BuildSettings> current;

BuildSettings load() {
  BuildSettings s;
  if (auto cfg = files::read(resourcesDir() + "/config")) s.config = *cfg;
  if (const char* path = std::getenv("TAVRIX_SETTINGS"); path && *path) {
    if (auto text = files::read(path)) s = applyOverride(std::move(s), *text);
  }
  return s;
}
}  // namespace

BuildSettings applyOverride(BuildSettings s, const std::string& text) {
  auto doc = json::parse(text);
  // Text that does not parse, or is not an object, leaves the settings as they came.
  if (!doc || !doc->is_object()) return s;
  const auto& o = *doc;
  json::read(o, "auth_service", s.authService);
  json::read(o, "config", s.config);
  json::read(o, "probe_endpoints", s.probeEndpoints);
  json::read(o, "bundle_id_prefix", s.bundleIdPrefix);
  json::read(o, "update_public_key", s.updatePublicKey);
  json::read(o, "platform", s.platform);
  json::read(o, "user_agent_word", s.userAgentWord);
  json::read(o, "host_prefix", s.hostPrefix);
  json::read(o, "system_text", s.systemText);
  json::read(o, "diagnostic_pc", s.diagnosticPC);
  json::read(o, "diagnostic_vm", s.diagnosticVM);
  json::read(o, "automation", s.automation);
  if (const json::Json* b = json::member(o, "built_in_addresses"); b && b->is_object()) {
    // Built aside and then moved in whole: the file's table replaces the old one instead of
    // merging with it, and hosts whose list cannot be read are left out.
    std::map<std::string, std::vector<std::string>> table;
    for (auto it = b->begin(); it != b->end(); ++it) {
      std::vector<std::string> addrs;
      if (json::read(*b, it.key(), addrs)) table[it.key()] = std::move(addrs);
    }
    s.builtInAddresses = std::move(table);
  }
  return s;
}

const BuildSettings& settings() {
  std::lock_guard lock(mu);
  // Loading under the lock lets one caller do it while others wait. If setSettings() ran first,
  // load() is not called at all.
  if (!current) current = std::make_shared<const BuildSettings>(load());
  return *current;
}

void setSettings(BuildSettings s) {
  std::lock_guard lock(mu);
  // The old copy is kept alive: callers may still hold a reference to it.
  static std::vector<std::shared_ptr<const BuildSettings>> retired;
  if (current) retired.push_back(current);
  current = std::make_shared<const BuildSettings>(std::move(s));
}

}  // namespace tvx
