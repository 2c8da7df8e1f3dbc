#include <chrono>
#include <thread>

#include "app/connect.h"
#include "app/diagnostic_desktop.h"
#include "app/diagnostic_env.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "linknet/line.h"

namespace tvx::app {

int testPathMode(const ModeArgs& args) {
  enterTestMode(23389);
  const std::string& pc = args[1];
  if (auto up = connect(); !up) {
    say("FAIL connect: {}", up.error().text());
    return 1;
  }
  const int reports = envNumber("TAVRIX_TEST_N", 3);
  for (int i = 0; i < reports; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(3));
    say("{}: {}", pc, linknet::PathTo(netNode(), pc));
  }
  if (auto node = netNode()) node->close();
  return 0;
}

}  // namespace tvx::app
