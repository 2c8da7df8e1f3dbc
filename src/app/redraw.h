#pragma once
// The remembered drawing of the built-in page that asks the user something (sign-in, PC
// choice), so a language change can draw it again with the inputs it was drawn with.
#include <functional>
#include <mutex>

#include "app/window_handle.h"
#include "platform/window.h"

namespace tvx::app {

using Drawing = std::function<void(platform::Window&)>;

class Redraw {
 public:
  // Remembers the drawing and dispatches it to the window's thread.
  void redraw(WindowHandle& window, Drawing drawing);
  // Forgets the remembered drawing.
  void forget();
  // Dispatches the remembered drawing again, if there is one; false when there was none.
  bool again(WindowHandle& window);

 private:
  std::mutex mu_;
  Drawing remembered_;
};

// The same for the running app.
void redraw(Drawing drawing);
void noRedraw();
bool drawAgain();

}  // namespace tvx::app
