#pragma once
// Waiting for the current PC's page and pointing the window at it.
#include <stop_token>
#include <string>

#include "core/duration.h"
#include "linknet/line.h"

namespace tvx::app {

class AppContext;

// Waits for the current PC's page as long as the line makes reasonable, telling the user when
// the line is slow or the PC does not answer, then shows it. Returns early when another PC
// becomes current or the app quits.
void showPage(AppContext& ctx);

// True when a GET of `address` answers within `wait` with a status below 500; a stop ends it.
bool pageAnswers(const std::string& address, Duration wait, const std::string& userAgent = "TavrixLink",
                 std::stop_token stop = {});

std::string slowLineText(const std::string& pc, const linknet::Line& line);

// The diagnostics' test settings: a page port replacing 8765 and a fixed page wait (0: off).
void setTestPagePort(AppContext& ctx, int port);
void setTestPageWait(AppContext& ctx, Duration wait);

// The same for the running app; its page display keeps the app's state for as long as it runs.
void showPage();
void setTestPagePort(int port);
void setTestPageWait(Duration wait);

}  // namespace tvx::app
