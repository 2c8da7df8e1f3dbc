// The node library's process-wide settings.
#include <atomic>
#include <mutex>

#include "linknet/node.h"

namespace tvx::linknet {

namespace {

// The library uploads its logs unless told otherwise.
std::atomic<bool> uploadLogs{true};

std::mutex resolverMu;
LookupFn resolverFn;

}  // namespace

void setLogUpload(bool on) { uploadLogs.store(on); }

bool logUpload() { return uploadLogs.load(); }

void setNodeResolver(LookupFn fn) {
  std::lock_guard lock(resolverMu);
  resolverFn = std::move(fn);
}

LookupFn nodeResolver() {
  std::lock_guard lock(resolverMu);
  return resolverFn;
}

}  // namespace tvx::linknet
