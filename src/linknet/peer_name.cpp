/*
 * Reduces host and mesh names to lower-cased first labels that compare as plain text.
 */
#include "linknet/peer_name.h"

#include "core/text.h"

namespace tvx::linknet {

namespace {
// Without a dot, npos keeps the whole name.
std::string beforeDot(const std::string& s) { return toLower(s.substr(0, s.find('.'))); }
}  // namespace

std::string peerShortName(const Peer& peer) {
  return peer.dnsName.empty() ? beforeDot(peer.hostName) : beforeDot(peer.dnsName);
}

std::string firstLabel(const std::string& name) { return beforeDot(trimSpace(name)); }

}  // namespace tvx::linknet
