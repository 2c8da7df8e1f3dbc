#include <chrono>
#include <cstdlib>

#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "app/diagnostic_process.h"
#include "app/diagnostic_env.h"
#include "platform/window_picture.h"

namespace tvx::app {

int watchCornerMode(const ModeArgs& args) {
  const std::string& name = args[1];
  const int seconds = args.size() > 2 ? positiveNumberOr(args[2], 40) : 40;
  const pid_t pid = processMatching(name);
  say("pid {} ({})", pid, name);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  int readings = 0;
  int shown = 0;
  // As fast as the pictures come: the moment of a change is what the mode measures.
  while (std::chrono::steady_clock::now() < end) {
    const int colour = platform::tvx_corner_color(pid);
    ++readings;
    if (colour < 1 || colour == shown) continue;
    shown = colour;
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    say("{:.4f} {}", now, colour);
  }
  say("letture: {} in {} s", readings, seconds);
  return 0;
}

}  // namespace tvx::app
