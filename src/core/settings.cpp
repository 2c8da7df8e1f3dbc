#include "core/settings.h"

#include <memory>
#include <mutex>
#include <utility>

#include "core/files.h"
#include "core/json.h"
#include "core/json_record.h"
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

// The keys of the override file; each one the file leaves out keeps what the base says.
auto jsonFields(const BuildSettings*) {
  using json::field;
  using S = BuildSettings;
  return std::tuple{field("auth_service", &S::authService),
                    field("update_service", &S::updateService),
                    field("config", &S::config),
                    field("built_in_addresses", &S::builtInAddresses),
                    field("probe_endpoints", &S::probeEndpoints),
                    field("bundle_id_prefix", &S::bundleIdPrefix),
                    field("update_public_key", &S::updatePublicKey),
                    field("platform", &S::platform),
                    field("user_agent_word", &S::userAgentWord),
                    field("host_prefix", &S::hostPrefix),
                    field("system_text", &S::systemText),
                    field("test_pc", &S::testPC),
                    field("reference_pc", &S::referencePC),
                    field("vm_tool", &S::vmTool),
                    field("vm_name", &S::vmName),
                    field("node_backend", &S::nodeBackend),
                    field("automation", &S::automation)};
}

BuildSettings applyOverride(BuildSettings s, const std::string& text) {
  auto doc = json::parse(text);
  if (doc) json::decode(*doc, s);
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
