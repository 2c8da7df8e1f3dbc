#pragma once
#include "app/desktop_click.h"
#include "app/update_install.h"
#include "platform/window.h"

namespace tvx::app {

class AppContext;

// Binds the page functions in the order of the bridge table and sets the User-Agent of the
// service requests just before the last one.
void bindPageFunctions(platform::Window& window, AppContext& ctx, DesktopClicks& desktop, AppUpdate& update);

}  // namespace tvx::app
