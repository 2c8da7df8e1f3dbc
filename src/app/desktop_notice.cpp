/*
 * Builds the notice as a script first, then hands it to onWindow, so the callback carries its own
 * copy of the finished text.
 */
#include "app/desktop_notice.h"

#include "app/window_handle.h"
#include "linkui/desktop_failure.h"

namespace tvx::app {

void desktopNotice(const std::string& text) {
  onWindow([script = linkui::NoticeScript(text)](platform::Window& w) { w.runScript(script); });
}

void desktopNoticeRetry(const std::string& text, const std::string& label) {
  onWindow([script = linkui::NoticeRetryScript(text, label)](platform::Window& w) { w.runScript(script); });
}

}  // namespace tvx::app
