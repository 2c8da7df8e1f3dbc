#pragma once
// The node library's settings that hold for every node the app makes: whether it uploads its
// logs, and the lookup for its coordination and relay host names.
#include <atomic>
#include <mutex>

#include "linknet/node.h"

namespace tvx::linknet {

class NodeSettings {
 public:
  void setLogUpload(bool on) { uploadLogs_.store(on); }
  bool logUpload() const { return uploadLogs_.load(); }

  void setResolver(LookupFn fn);
  // Sets the resolver only on the first call; later calls leave whatever is set.
  void setResolverOnce(LookupFn fn);
  // Empty while none is set: the node then asks the system.
  LookupFn resolver() const;

 private:
  // The library uploads its logs unless told otherwise.
  std::atomic<bool> uploadLogs_{true};
  mutable std::mutex mu_;
  LookupFn resolver_;
  bool resolverOnceDone_ = false;
};

}  // namespace tvx::linknet
