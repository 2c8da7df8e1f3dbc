#pragma once
// The desktop client's arguments as the app writes them, turned into a call of Debian's
// xfreerdp 2.11: the password leaves the argument list for the client's standard input, and
// the few spellings and size arguments that 2.11 reads differently are rewritten.
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tvx::rdpclient {

// xfreerdp reads at most this many bytes of a password from its standard input.
inline constexpr std::size_t maxPasswordBytes = 255;

struct ClientCall {
  std::vector<std::string> args;       // xfreerdp's arguments, without the program
  std::optional<std::string> password;  // written to xfreerdp's standard input with /from-stdin
  int timeoutMs = 0;                    // the /timeout: asked for; 0 when none was given
};

// `zoom` is TAVRIX_DISP_ZOOM (screen pixels per session pixel) when set; `keepSize` is
// TAVRIX_NO_PROBE=1: the session keeps the size the app computed instead of following the window.
Result<ClientCall> translateArgs(const std::vector<std::string>& lines, std::optional<double> zoom, bool keepSize);

// Takes /sound and /microphone (with their options) out of `args` where no device plays or
// records; returns the one log line that says so, or nothing when every channel stays.
std::optional<std::string> leaveOutSound(std::vector<std::string>& args, bool output, bool input);

// The argument lines of standard input: one per line, a carriage return before the line feed
// dropped, empty lines skipped.
std::vector<std::string> argumentLines(const std::string& input);

}  // namespace tvx::rdpclient
