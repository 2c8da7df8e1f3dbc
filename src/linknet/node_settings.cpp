/*
 * Keeps the nodes' host-name lookup under a mutex; resolver() returns a copy, so callers run it
 * without holding the lock.
 */
#include "linknet/node_settings.h"

namespace tvx::linknet {

void NodeSettings::setResolver(LookupFn fn) {
  std::lock_guard lock(mu_);
  resolver_ = std::move(fn);
}

void NodeSettings::setResolverOnce(LookupFn fn) {
  std::lock_guard lock(mu_);
  if (resolverOnceDone_) return;
  resolverOnceDone_ = true;
  resolver_ = std::move(fn);
}

LookupFn NodeSettings::resolver() const {
  std::lock_guard lock(mu_);
  return resolver_;
}

}  // namespace tvx::linknet
