#include "app/desktop_guard.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "platform/process.h"

namespace tvx::app {

int testGuardMode(const ModeArgs&) {
  process::Launch l;
  l.argv = {"/bin/sleep", "300"};
  l.out = process::Output::Null;
  l.err = process::Output::Null;
  // The child outlives this process on purpose: watching the guard end it is the test.
  auto child = process::startDetached(l);
  if (!child) {
    say("FAIL: {}", child.error().text());
    return 1;
  }
  guardDesktop(*child);
  say("figlio: {}", *child);
  return 0;
}

}  // namespace tvx::app
