#pragma once
// The one page template through which every state is shown: logo, message, version.
#include <functional>
#include <string>

#include "texts/texts.h"

namespace tvx::app {

class WindowHandle;

// The logo as a data URL, for every built-in page.
const std::string& logoDataURL();

// The HTML of the status page. `message` is inserted as HTML: callers escape outside text.
std::string statusPage(const std::string& message);
// The same in the language of `t` (texts with `lang` and `dir`).
std::string statusPage(const std::string& message, const texts::Texts& t);

// Shows a status page from another task. The message is built on the window's thread, so its
// texts are in the language in force at the moment of drawing.
void showStatus(WindowHandle& window, std::function<std::string()> message);
// Shows the status page with one text of the table.
void showStatusText(WindowHandle& window, const std::string& key);
// The same in the running app's window.
void showStatus(std::function<std::string()> message);
void showStatusText(const std::string& key);

}  // namespace tvx::app
