/*
 * Turns the app's argument text into the arguments FreeRDP 2.11 takes. One function splits the
 * text into lines, one can take the sound channels out of such a list, and the last rewrites the
 * list, moving the password out of it. Sizes are only noted while the lines are read and become
 * options at the end, because the choice depends on several arguments that may come in any order.
 */
#include "platform/linux/freerdp_adapter/client_args.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace tvx::rdpclient {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

struct Size {
  long w = 0;
  long h = 0;
};

// The trailing %c catches leftovers: "1280x800" fills two fields and passes, "1280x800x" fills
// three and is refused, as are sizes of 0 or less.
std::optional<Size> parseSize(std::string_view text) {
  Size s;
  char tail = 0;
  std::string t(text);
  if (std::sscanf(t.c_str(), "%ldx%ld%c", &s.w, &s.h, &tail) != 2 || s.w <= 0 || s.h <= 0) return std::nullopt;
  return s;
}

std::string sizeText(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// A 1290 wide window over a 1280 wide session gives 1.008 and still counts as unscaled.
bool isOne(double z) { return z > 0.98 && z < 1.02; }

}  // namespace

// Blanks inside a line stay part of its argument; empty lines are skipped, and the last line needs
// no line break.
std::vector<std::string> argumentLines(const std::string& input) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Removes a channel given alone or with options after ":", so "/sound:x" goes but "/soundx" stays.
// The list is changed in place with its order kept; the answer is the notice to show, none when
// nothing was removed.
std::optional<std::string> leaveOutSound(std::vector<std::string>& args, bool output, bool input) {
  auto names = [](const std::string& a, std::string_view channel) {
    return a == channel || startsWith(a, std::string(channel) + ":");
  };
  std::vector<std::string> kept;
  bool sound = false, microphone = false;
  for (std::string& a : args) {
    if (!output && names(a, "/sound")) {
      sound = true;
    } else if (!input && names(a, "/microphone")) {
      microphone = true;
    } else {
      kept.push_back(std::move(a));
    }
  }
  args = std::move(kept);
  if (!sound && !microphone) return std::nullopt;
  std::string what = sound && microphone ? "no sound output or input" : sound ? "no sound output" : "no sound input";
  std::string left = sound && microphone ? "/sound and /microphone" : sound ? "/sound" : "/microphone";
  return what + " can be opened here (no PulseAudio server, no ALSA device): the desktop comes without " + left;
}

Result<ClientCall> translateArgs(const std::vector<std::string>& lines, std::optional<double> zoom, bool keepSize) {
  ClientCall call;
  std::optional<Size> window, session;
  bool dynamic = false, fullscreen = false;
  std::vector<std::string> rest;
  for (const std::string& a : lines) {
    if (startsWith(a, "/p:")) {
      call.password = a.substr(3);
    } else if (startsWith(a, "/u:")) {
      // 2.11 takes the domain apart; DOMAIN\user is what a Windows user types.
      std::string user = a.substr(3);
      auto slash = user.find('\\');
      if (slash != std::string::npos && slash > 0) {
        // "CORP\anna" becomes /d:CORP and /u:anna; a name that starts with the backslash stays
        // whole.
        rest.push_back("/d:" + user.substr(0, slash));
        user = user.substr(slash + 1);
      }
      rest.push_back("/u:" + user);
    } else if (a == "/gfx:AVC444:off,AVC420:off") {
      // The graphics pipeline without H.264: RemoteFX, as this client spells it.
      rest.push_back("/gfx:RFX");
    } else if (startsWith(a, "/kbd:layout:")) {
      rest.push_back("/kbd:" + a.substr(12));
    } else if (startsWith(a, "/size:")) {
      window = parseSize(std::string_view(a).substr(6));
      if (!window) return Error("the desktop program cannot read the argument " + a);
    } else if (startsWith(a, "/smart-sizing:")) {
      session = parseSize(std::string_view(a).substr(14));
      if (!session) return Error("the desktop program cannot read the argument " + a);
    } else if (a == "+dynamic-resolution") {
      dynamic = true;
    } else {
      if (a == "+f") fullscreen = true;
      // The argument is still passed on below; a value that is not a number reads as 0.
      if (startsWith(a, "/timeout:")) call.timeoutMs = std::atoi(a.c_str() + 9);
      rest.push_back(a);
    }
  }
  if (call.password) {
    if (call.password->size() > maxPasswordBytes) {
      return Error("the password is longer than " + std::to_string(maxPasswordBytes) +
                   " bytes, more than the desktop program can take");
    }
    // An empty password counts as given too, so "/p:" also adds this switch.
    rest.push_back("/from-stdin");
  }

  // In 2.11 /size: is the session and /smart-sizing: the window it is scaled into; the app
  // writes them the other way round, in points, and 2.11 refuses smart sizing together with
  // dynamic resolution.
  if (session) {
    // Without a given zoom the widths alone decide: window 1920 over session 1280 is 1.5.
    double z = zoom.value_or(window ? static_cast<double>(window->w) / static_cast<double>(session->w) : 1.0);
    // Full screen has no window size to give, so scaling is the bare switch, and dynamic
    // resolution is left out even when unscaled.
    if (fullscreen) {
      rest.push_back("/size:" + sizeText(*session));
      if (!isOne(z)) rest.push_back("/smart-sizing");
    } else if (isOne(z)) {
      rest.push_back("/size:" + sizeText(*session));
      if (dynamic) rest.push_back("+dynamic-resolution");
    } else {
      // Session 1280x800 at zoom 1.5 gives 1920x1200: with keepSize the session is scaled into
      // that, otherwise the session itself gets that size.
      Size pixels = zoom ? Size{std::lround(static_cast<double>(session->w) * z),
                                std::lround(static_cast<double>(session->h) * z)}
                         : window.value_or(*session);
      if (keepSize) {
        rest.push_back("/size:" + sizeText(*session));
        rest.push_back("/smart-sizing:" + sizeText(pixels));
      } else {
        rest.push_back("/size:" + sizeText(pixels));
        if (dynamic) rest.push_back("+dynamic-resolution");
      }
    }
  } else {
    // With no session size there is nothing to scale, so zoom and keepSize have no effect.
    if (window) rest.push_back("/size:" + sizeText(*window));
    if (dynamic) rest.push_back("+dynamic-resolution");
  }
  call.args = std::move(rest);
  return call;
}

}  // namespace tvx::rdpclient
