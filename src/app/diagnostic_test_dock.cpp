#include "app/desktop_bundle.h"
#include "app/desktop_program.h"
#include "app/diagnostic_modes.h"
#include "app/diagnostic_output.h"
#include "platform/process.h"
#include "core/settings.h"
#include "core/text.h"

namespace tvx::app {

int testDockMode(const ModeArgs&) {
  auto client = desktopProgram();
  if (!client) {
    say("FAIL: {}", client.error().text());
    return 1;
  }
  BundleAnswer own = desktopBundle(*client, settings()->referencePC);
  say("app: {} {}", own.program, own.error ? own.error->text() : "<nil>");

  process::Launch l;
  l.argv = {own.program, "/version"};
  l.errToOut = true;
  auto ran = process::run(l, std::chrono::seconds(30));
  std::string why = "<nil>";
  std::string out;
  if (!ran) {
    why = ran.error().text();
  } else {
    out = trimSpace(ran->out);
    if (!ran->status.success()) why = ran->status.text();
  }
  say("parte: {} {}", why, out);
  // The app's own client answering proves nothing about the PC's own app.
  if (why != "<nil>" || own.program == *client) {
    say("RESULT: FAIL");
    return 1;
  }
  say("RESULT: OK");
  return 0;
}

}  // namespace tvx::app
