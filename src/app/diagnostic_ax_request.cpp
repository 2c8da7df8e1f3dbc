#include <chrono>
#include <thread>

#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "platform/windows.h"

namespace tvx::app {

int axRequestMode(const ModeArgs&) {
  say("accessibilita' prima: {}", platform::tvx_ax_trusted(0) == 1);
  // Asking is what the mode is for; on X11 the answer is yes without a prompt.
  platform::tvx_ax_trusted(1);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  say("accessibilita' dopo: {}", platform::tvx_ax_trusted(0) == 1);
  return 0;
}

}  // namespace tvx::app
