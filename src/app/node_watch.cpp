#include "app/node_watch.h"

namespace tvx::app {

bool waitForLostLogin(const std::shared_ptr<linknet::Node>& node, const Sleeper& sleeper, Duration every,
                      std::stop_token stop) {
  if (!node) return false;
  while (!stop.stop_requested()) {
    auto st = node->status(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    if (st) {
      const std::string& state = st->backendState;
      if (state == "NeedsLogin" || state == "NeedsMachineAuth") return true;
      if (state == "Stopped") return false;
    }
    sleeper(every);
  }
  return false;
}

}  // namespace tvx::app
