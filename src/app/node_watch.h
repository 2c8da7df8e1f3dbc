#pragma once
// Noticing, while the app runs, that the office no longer knows this device's node.
#include <chrono>
#include <memory>
#include <stop_token>

#include "core/duration.h"
#include "core/sync.h"
#include "linknet/node.h"

namespace tvx::app {

// Waits until the node reports that its login is no longer valid (true), or until it is closed
// or `stop` is requested (false), asking its status every `every`.
bool waitForLostLogin(const std::shared_ptr<linknet::Node>& node, const Sleeper& sleeper = realSleeper(),
                      Duration every = std::chrono::seconds(2), std::stop_token stop = {});

}  // namespace tvx::app
