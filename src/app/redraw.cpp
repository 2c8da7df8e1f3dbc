/*
 * Keeps one shared drawing under a mutex and dispatches only after releasing it, so a drawing may
 * itself call redraw or noRedraw without deadlock.
 */
#include "app/redraw.h"

#include <mutex>

#include "app/window_handle.h"

namespace tvx::app {
namespace {
std::mutex mu;
Drawing remembered;
}  // namespace

void redraw(Drawing drawing) {
  {
    std::lock_guard lock(mu);
    remembered = drawing;
  }
  onWindow(drawing);
}

void noRedraw() {
  std::lock_guard lock(mu);
  remembered = nullptr;
}

bool drawAgain() {
  Drawing d;
  {
    std::lock_guard lock(mu);
    d = remembered;
  }
  if (!d) return false;
  return onWindow(d);
}

}  // namespace tvx::app
