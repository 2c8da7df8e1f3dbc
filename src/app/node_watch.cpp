/*
 * Polls the node's status until its state settles the answer; a failed call just means another
 * round, and a null node answers false.
 */
#include "app/node_watch.h"

namespace tvx::app {

bool waitForLostLogin(const std::shared_ptr<linknet::Node>& node, const Sleeper& sleeper, Duration every) {
  if (!node) return false;
  for (;;) {
    auto st = node->status(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    if (st) {
      const std::string& state = st->backendState;
      if (state == "NeedsLogin" || state == "NeedsMachineAuth") return true;
      if (state == "Stopped") return false;
    }
    sleeper(every);
  }
}

}  // namespace tvx::app
