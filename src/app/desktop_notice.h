#pragma once
// The page's notice line during a desktop opening; nothing is sent while there is no window.
#include <string>

namespace tvx::app {

// Shows `text`, or removes the notice when it is empty.
void desktopNotice(const std::string& text);
void desktopNoticeRetry(const std::string& text, const std::string& label);

}  // namespace tvx::app
