/*
 * Turns a client's exit code into what the page shows: decideRefusal picks the text and whether
 * the saved sign-in is dropped, and a script run in the window presents it as a failure or as a
 * new sign-in prompt.
 */
#include "app/desktop_refused.h"

#include "app/context.h"
#include "app/credentials.h"
#include "app/current_pc.h"
#include "app/window_handle.h"
#include "core/log.h"
#include "core/text.h"
#include "linkui/desktop_failure.h"
#include "texts/texts.h"

namespace tvx::app {

void desktopRefused(int code, const std::string& user, bool failed, const linknet::Line& line) {
  const std::string pc = currentPC();
  const std::string PC = toUpper(pc);
  linkui::Refusal r = linkui::decideRefusal(code, failed);
  // Leaves before the forget step, so an end that shows nothing also keeps the saved credentials.
  if (r.show == linkui::Refusal::Show::nothing) return;
  if (r.forget) forgetCredentials(pc);
  std::string text;
  if (r.text == "desk_timeout") {
    text = fillText(app()->languages.text(r.text), {PC, line.Seconds()});
    logf("desktop: the connection to {} did not come up (exit code {}, line {}): asking to retry", pc, code,
         line.String());
  } else {
    text = fillText(app()->languages.text(r.text), {PC});
  }
  if (!failed) logf("desktop: Windows on {} refused the sign-in (exit code {}): asking again", pc, code);
  std::string script = failed ? linkui::FailedScript(text) : linkui::RejectedScript(user, text);
  onWindow([script](platform::Window& w) { w.runScript(script); });
}

}  // namespace tvx::app
