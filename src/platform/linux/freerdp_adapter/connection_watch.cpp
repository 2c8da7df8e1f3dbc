/*
 * Remembers the last connection state named in the log to judge what a transport failure means, so
 * onLine has to see the lines in order and exitCode is asked once the client has ended.
 */
#include "platform/linux/freerdp_adapter/connection_watch.h"

namespace tvx::rdpclient {
namespace {
constexpr const char* transition = "rdp_client_transition_to_state ";
constexpr const char* transportFailed = "ERRCONNECT_CONNECT_TRANSPORT_FAILED";
}  // namespace

std::string ConnectionWatch::onLine(const std::string& line) {
  if (auto at = line.find(transition); at != std::string::npos) {
    auto arrow = line.find("--> ", at);
    if (arrow != std::string::npos) {
      std::string to = line.substr(arrow + 4);
      while (!to.empty() && (to.back() == ' ' || to.back() == '\r')) to.pop_back();
      state_ = to;
      // Stays set when the state moves on, so a later failure is not taken for a refused sign-in.
      if (state_ == "CONNECTION_STATE_ACTIVE") active_ = true;
    }
    return line;
  }
  if (state_ == "CONNECTION_STATE_NLA" && !active_) {
    auto at = line.find(transportFailed);
    if (at != std::string::npos) {
      refused_ = true;
      std::string out = line;
      out.replace(at, std::string(transportFailed).size(), "sign-in refused: the server hung up during NLA");
      return out;
    }
  }
  return line;
}

int ConnectionWatch::exitCode(int code) const {
  // Other codes pass unchanged; only 147 after a refusal becomes 132.
  if (refused_ && code == exitTransportFailed) return exitAuthFailure;
  return code;
}

}  // namespace tvx::rdpclient
