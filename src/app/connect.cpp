/*
 * Brings the network node up and forwards local ports through it, keeping both in one NetHandles
 * that the accessors here read. connect picks the credentials, publishes the node, checks whether
 * a saved login still holds, waits for the node and then opens the ports. A failure that ends
 * connect after publishing takes the node out again, so a retry can use the same state folder.
 */
#include "app/connect.h"

#include <unistd.h>

#include <fmt/format.h>

#include "app/config.h"
#include "app/context.h"
#include "core/files.h"
#include "core/log.h"
#include "core/task.h"
#include "core/settings.h"
#include "core/text.h"
#include "linkauth/account.h"
#include "linkauth/service.h"
#include "linknet/lookup.h"
#include "platform/paths.h"

namespace tvx::app {

const ErrorId ErrNeedsNewKey{"this device needs a new network key"};

namespace {

using namespace std::chrono_literals;

constexpr int firstPagePort = 8765;
constexpr int lastPagePort = 8769;
constexpr int pcDesktopPort = 3389;

// A node that did not come up must not stay behind: the next attempt starts another on the same
// state folder.
void dropNode(NetHandles& net, const std::shared_ptr<linknet::Node>& node) {
  node->close();
  auto old = net.take();
}

}  // namespace

std::shared_ptr<linknet::Node> netNode() { return app()->net.node(); }

linknet::Line lineTo(const std::string& pc) {
  auto ctx = app();
  return ctx->net.lines.LineTo(ctx->net.node(), pc);
}
std::shared_ptr<linknet::Forwarder> forwarder() { return app()->net.forwarder(); }

void forgetNode(NetHandles& net) {
  auto [node, fw] = net.take();
  if (node) node->close();
  fw.reset();  // its listeners close, so the next connect can open them again
  (void)files::removeAll(supportPath("net-person"));
}

void forgetNode() { forgetNode(app()->net); }

int localDesktopPort() { return app()->net.desktopPort(); }
void setLocalDesktopPort(int port) { app()->net.setDesktopPort(port); }

std::string nodeHostName(const std::optional<std::string>& computerName, bool test, const std::string& prefix) {
  // "Office-7.lan" with prefix "tv-" gives "tv-office-7", or "tv-office-7-test" in test mode. With
  // no computer name, the prefix stands without one.
  std::string part = computerName ? toLower(computerName->substr(0, computerName->find('.'))) : std::string();
  if (test) part += "-test";
  return prefix + part;
}

std::optional<std::string> computerHostName() {
  char buf[256] = {0};
  // The last byte is held back and stays zero, so a truncated name still ends properly.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

std::string nodeHostName() { return nodeHostName(computerHostName(), testMode(), settings()->hostPrefix); }

bool NeedsLogin(const std::shared_ptr<linknet::Node>& node, Duration limit, const Clock& clock, const Sleeper& sleeper,
                Duration statusLimit, Duration pauseEvery, std::stop_token stop) {
  // False does not mean the node is up: a failed start, a stop request and a timeout give it too,
  // and waitUp then decides. A failed status call is simply tried again.
  if (!node || !node->start()) return false;
  const auto end = clock() + limit;
  while (clock() < end && !stop.stop_requested()) {
    // The node's deadline is on the real clock whatever clock measures this loop.
    auto st = node->status(std::chrono::steady_clock::now() + statusLimit);
    if (st) {
      const std::string& state = st->backendState;
      if (state == "Running") return false;
      if (state == "NeedsLogin" || state == "NeedsMachineAuth") return true;
    }
    sleeper(pauseEvery);
  }
  return false;
}

Result<Duration> connect(const ConnectOptions& opts) { return connect(app()->net, opts); }

Result<Duration> connect(NetHandles& net, const ConnectOptions& opts) {
  const auto started = std::chrono::steady_clock::now();
  auto cfg = readConfig();
  if (!cfg) return cfg.error();

  const std::string stateDir = supportPath("net-person");
  std::string url, key;
  // A joined folder needs no key, so the service is asked only when there is no saved membership.
  if (linkauth::Joined(stateDir)) {
    url = cfg->controlURL;
  } else {
    auto nk = linkauth::NetKey(supportPath("account"), opts.service);
    if (!nk) return nk.error();
    url = nk->control;
    key = nk->key;
  }
  if (auto st = files::makeDirs(stateDir, 0700); !st) return st.error();

  net.nodeLibrary.setLogUpload(false);
  linknet::UseBuiltInAddresses(net.nodeLibrary);
  linknet::NodeOptions no{stateDir, url, key, nodeHostName(), [](const std::string&) {}, net.nodeLibrary.resolver()};
  auto made = opts.makeNode ? opts.makeNode(std::move(no)) : linknet::createNode(std::move(no));
  if (!made) return made.error();
  std::shared_ptr<linknet::Node> node = *made;
  // Published before it is up, so forgetNode can close it while connect is still waiting.
  net.publish(node, nullptr);

  // Fixed before the login check, whose time therefore counts: with a limit of 30 s, a check of 10
  // s leaves waitUp 20 s.
  const auto deadline = std::chrono::steady_clock::now() + opts.upLimit;
  if (key.empty() && NeedsLogin(node, opts.loginLimit, realClock(), stoppableSleeper(opts.service.stop),
                                  std::chrono::seconds(3), std::chrono::milliseconds(500), opts.service.stop)) {
    // The node is closed before its state folder is deleted, and the next attempt then starts
    // without the rejected login.
    dropNode(net, node);
    (void)files::removeAll(stateDir);
    return Error(ErrNeedsNewKey);
  }
  if (auto st = node->waitUp(deadline); !st) {
    dropNode(net, node);
    return st.error();
  }

  auto fw = std::make_shared<linknet::Forwarder>(node);
  net.publish(node, fw);
  auto appLog = [](const std::string& line) { log::line(line); };
  // The web view keeps its connections to the page ports open; after a switch of PC they must
  // not reach the old PC. A desktop session keeps its PC.
  for (int port = firstPagePort; port <= lastPagePort; port++) {
    auto st = fw->Reach(fmt::format("{}:{}", opts.listenHost, port), port, appLog, linknet::Forwarder::OnSwitch::end);
    // Only the first page port is essential, and not in test mode; a failure on the others is
    // passed over. The local forwarder reference goes first, then dropNode takes out the published
    // one.
    if (!st && port == firstPagePort && !testMode()) {
      fw.reset();
      dropNode(net, node);
      return st.error();
    }
  }
  // A desktop port that cannot be opened is logged, and connect still succeeds.
  if (auto st = fw->Reach(fmt::format("{}:{}", opts.listenHost, net.desktopPort()), pcDesktopPort, appLog); !st) {
    logf("desktop port: {}", st.error().text());
  }
  return std::chrono::steady_clock::now() - started;
}

}  // namespace tvx::app
