#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/diagnostic_modes.h"
#include "app/update_install.h"
#include "app/version.h"
#include "core/log.h"

namespace tvx::app {

int selfUpdateMode(const ModeArgs&) {
  log::setOutput(stdout);
  AppUpdate update;
  std::string newer = update.available();
  if (newer.empty()) {
    std::printf("up to date: %s\n", std::string(kVersion).c_str());
    return 0;
  }
  // The swap script waits for this process to end; the exit comes from here.
  update.exitApp = nullptr;
  if (std::string why = update.selfUpdate(); !why.empty()) {
    std::printf("update failed: %s\n", why.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return 0;
}

}  // namespace tvx::app
