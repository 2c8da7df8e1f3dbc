#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "app/diagnostic_process.h"
#include "platform/window_picture.h"

namespace tvx::app {

int shotMode(const ModeArgs& args) {
  const pid_t pid = processMatching(args[1]);
  const bool ok = pid > 0 && platform::tvx_capture_window(pid, args[2].c_str()) == 1;
  say("pid {} foto: {}", pid, ok);
  return 0;
}

}  // namespace tvx::app
