#pragma once
// Follows xfreerdp's connection from its log lines, so the adapter can end a connection that
// never comes up and tell a refused sign-in from a broken line.
//
// Measured with xfreerdp 2.11 against freerdp-shadow-cli: a server that refuses the NLA
// credentials hangs up, which 2.11 reports as ERRCONNECT_CONNECT_TRANSPORT_FAILED and exit 147
// like a refused port; /timeout: does not end a server that accepts and never answers.
#include <string>

namespace tvx::rdpclient {

// Exit statuses of the client that the app reads.
inline constexpr int exitSessionLost = 131;
inline constexpr int exitAuthFailure = 132;
inline constexpr int exitTransportFailed = 147;

// Added to WLOG_FILTER so 2.11 logs its connection states.
inline constexpr const char* stateLogFilter = "com.freerdp.core.connection:DEBUG";

class ConnectionWatch {
 public:
  // The line as it goes to the log: a transport failure while the credentials are checked is a
  // refused sign-in, and is written as one so it is not read as a broken connection.
  std::string onLine(const std::string& line);

  bool active() const { return active_; }
  bool signInRefused() const { return refused_; }
  const std::string& state() const { return state_; }

  // The adapter's own exit status for the client's `code`.
  int exitCode(int code) const;

 private:
  std::string state_ = "CONNECTION_STATE_INITIAL";
  bool active_ = false;
  bool refused_ = false;
};

}  // namespace tvx::rdpclient
