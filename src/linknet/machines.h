#pragma once
// The office PCs among the node's peers, whether a PC answers on a port, and who works on it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.h"
#include "core/sync.h"
#include "linknet/machine.h"
#include "linknet/node.h"

namespace tvx::linknet {

// The tag that makes a peer an office PC.
inline constexpr const char* machineTag = "tag:machine";
// The port on which a PC tells who is working on it.
inline constexpr int presencePort = 8770;
// The most of a presence answer that is read.
inline constexpr std::size_t presenceLimit = 65536;
// More PCs than an office can have; a longer list from the mesh is cut, in name order.
inline constexpr std::size_t maxMachines = 500;

// The office PCs, sorted by name, without this computer; empty when the node cannot answer.
std::vector<Machine> Machines(const std::shared_ptr<Node>& node, const std::string& selfHostName);

// The list without the entries named like this computer (its host name's first label).
std::vector<Machine> WithoutSelf(const std::vector<Machine>& list, const std::string& hostName);

// A presence answer; `ok` is false when the PC gave none that counts.
struct PresenceAnswer {
  std::string state;
  std::string user;
  bool ok = false;
};

// Asks the PC's presence port within `limit`.
PresenceAnswer WhoIsIn(const std::shared_ptr<Node>& node, const std::string& pcName, Duration limit);

// Reads an HTTP answer, or a bare body, holding {"state": ..., "user": ...}.
PresenceAnswer ParsePresence(std::string_view bytes);

// True when a TCP connection to the PC's port opens within `total`, the first try being given
// `first` and each later one 1.6 times more.
bool ReachableFor(const std::shared_ptr<Node>& node, const std::string& pcName, int port, Duration total,
                  Duration first);

// One try within the given time; true when it got through.
using Attempt = std::function<bool(Duration)>;
// Retries `attempt` 700 ms apart until one succeeds or `total` has passed.
bool reach(const Attempt& attempt, Duration total, Duration first, const Clock& clock, const Sleeper& sleeper);

}  // namespace tvx::linknet
