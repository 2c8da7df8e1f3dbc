#include "app/redraw.h"

#include "app/context.h"

namespace tvx::app {

void Redraw::redraw(WindowHandle& window, Drawing drawing) {
  {
    std::lock_guard lock(mu_);
    remembered_ = drawing;
  }
  window.onWindow(std::move(drawing));
}

void Redraw::forget() {
  std::lock_guard lock(mu_);
  remembered_ = nullptr;
}

bool Redraw::again(WindowHandle& window) {
  Drawing d;
  {
    std::lock_guard lock(mu_);
    d = remembered_;
  }
  if (!d) return false;
  return window.onWindow(std::move(d));
}

void redraw(Drawing drawing) {
  auto ctx = app();
  ctx->redraw.redraw(ctx->window, std::move(drawing));
}

void noRedraw() { app()->redraw.forget(); }

bool drawAgain() {
  auto ctx = app();
  return ctx->redraw.again(ctx->window);
}

}  // namespace tvx::app
