#pragma once
// The office hub: the coordination server of our node protocol on a standard WireGuard
// interface. Each app node that registers with the office's key and its WireGuard public key
// becomes a peer of the interface with a tunnel address of its own; each office PC is a peer
// whose wg-quick configuration the hub writes; the hub routes between them.
#include <cstdint>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>

#include "coordinator.h"
#include "tunnel_addresses.h"
#include "wg_interface.h"

namespace hub {

using Json = coordination::Json;

struct PcEntry {
  std::string name;  // one lower-case DNS label
  std::string address;
  std::vector<std::string> tags;
  std::string publicKey;
  std::string configFile;
};

struct Config {
  std::string interface = "tvxhub0";
  std::string wireguard = "auto";
  int listenPort = 51820;
  std::string endpoint;    // numeric "ip:port" that app nodes dial
  std::string pcEndpoint;  // what the PCs' files name, a host name allowed; the endpoint when empty
  std::string network = "10.77.0.0/24";
  std::string address = "10.77.0.1";
  std::string listen = "127.0.0.1:8080";
  std::string adminListen = "127.0.0.1:8081";
  std::string stateDir;
  std::string keyFile;
  int keepaliveSeconds = 25;
  int onlineWindowSeconds = 0;  // 0: twice the keep-alive and ten seconds
  std::vector<PcEntry> pcs;
};

// Reads the hub's configuration; an error names the member that is wrong.
tvx::Result<Config> parseConfig(const std::string& text);

class Hub {
 public:
  explicit Hub(Config c);
  ~Hub();
  // Brings up the interface, the PCs' peers and files, the nodes of the last run and both servers.
  tvx::Status start();
  Json ready() const;
  void stop();

 private:
  tvx::Status loadKeys();
  tvx::Status setUpPcs();
  bool admit(coordination::AppNode& n, bool again, const Json& request, Json& answer, int& status, std::string& error);
  Json observe();
  void saveNodes(const std::vector<coordination::AppNode>& nodes);
  void saveEndpoints();
  void restoreEndpoints();

  Config c_;
  Network net_;
  std::uint32_t hubAddress_ = 0;
  std::string hubPublicKey_;
  std::string preauthKey_;
  std::string keyFile_;
  std::unique_ptr<WgInterface> wg_;
  std::unique_ptr<coordination::Coordinator> coordinator_;
  httplib::Server nodeServer_;
  httplib::Server adminServer_;
  std::string nodeURL_, adminURL_;
  // Addresses in use: the hub's, the PCs', the nodes' (guarded by the coordinator's lock, since
  // admit runs under it, and by mu_ for the PCs' fixed ones set at start).
  std::set<std::uint32_t> taken_;
  std::set<std::string> pcKeys_;
  // When each peer's received bytes last grew: a handshake alone lasts minutes after a peer goes.
  std::mutex seenMu_;
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> rxSeen_;
  std::vector<std::thread> threads_;
  // Looks at the interface every second, so a change of the received bytes is dated to the second
  // however seldom nodes ask.
  std::jthread watcher_;
  std::mutex watchMu_;
  std::condition_variable_any watchCv_;
};

}  // namespace hub
