#pragma once
// The remembered drawing of the built-in page that asks the user something (sign-in, PC
// choice), so a language change can draw it again with the inputs it was drawn with.
#include <functional>

#include "platform/window.h"

namespace tvx::app {

using Drawing = std::function<void(platform::Window&)>;

// Remembers the drawing and dispatches it to the window's thread.
void redraw(Drawing drawing);
// Forgets the remembered drawing.
void noRedraw();
// Dispatches the remembered drawing again, if there is one; false when there was none.
bool drawAgain();

}  // namespace tvx::app
