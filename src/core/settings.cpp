#include "core/settings.h"

#include <memory>
#include <mutex>
#include <utility>

#include "core/files.h"
#include "core/json.h"
#include "platform/paths.h"

namespace tvx {
namespace {
struct Current {
  std::mutex mu;
  std::shared_ptr<const BuildSettings> copy;
};

// Never destroyed: a task still running while the process exits may ask for the settings.
Current& current() {
  static auto* c = new Current;
  return *c;
}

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
  if (!doc || !doc->is_object()) return s;
  const auto& o = *doc;
  json::read(o, "auth_service", s.authService);
  json::read(o, "update_service", s.updateService);
  json::read(o, "config", s.config);
  json::read(o, "probe_endpoints", s.probeEndpoints);
  json::read(o, "bundle_id_prefix", s.bundleIdPrefix);
  json::read(o, "update_public_key", s.updatePublicKey);
  json::read(o, "platform", s.platform);
  json::read(o, "user_agent_word", s.userAgentWord);
  json::read(o, "host_prefix", s.hostPrefix);
  json::read(o, "system_text", s.systemText);
  json::read(o, "test_pc", s.testPC);
  json::read(o, "reference_pc", s.referencePC);
  json::read(o, "vm_tool", s.vmTool);
  json::read(o, "vm_name", s.vmName);
  json::read(o, "automation", s.automation);
  json::read(o, "node_backend", s.nodeBackend);
  if (const json::Json* b = json::member(o, "built_in_addresses"); b && b->is_object()) {
    std::map<std::string, std::vector<std::string>> table;
    for (auto it = b->begin(); it != b->end(); ++it) {
      std::vector<std::string> addrs;
      if (json::read(*b, it.key(), addrs)) table[it.key()] = std::move(addrs);
    }
    s.builtInAddresses = std::move(table);
  }
  return s;
}

std::shared_ptr<const BuildSettings> settings() {
  Current& c = current();
  std::lock_guard lock(c.mu);
  if (!c.copy) c.copy = std::make_shared<const BuildSettings>(load());
  return c.copy;
}

void setSettings(BuildSettings s) {
  auto fresh = std::make_shared<const BuildSettings>(std::move(s));
  std::shared_ptr<const BuildSettings> old;
  Current& c = current();
  {
    std::lock_guard lock(c.mu);
    old = std::exchange(c.copy, std::move(fresh));
  }
  // The old copy goes when its last reader lets go of it, outside the lock.
}

}  // namespace tvx
