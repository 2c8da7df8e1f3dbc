#pragma once
// Waiting for the current PC's page and pointing the window at it.
#include <string>

#include "core/duration.h"
#include "linknet/line.h"

namespace tvx::app {

// Waits for the current PC's page as long as the line makes reasonable, telling the user when
// the line is slow or the PC does not answer, then shows it. Returns early when another PC
// becomes current.
void showPage();

// True when a GET of `address` answers within `wait` with a status below 500.
bool pageAnswers(const std::string& address, Duration wait);

std::string slowLineText(const std::string& pc, const linknet::Line& line);

// The diagnostics' test settings: a page port replacing 8765 and a fixed page wait (0: off).
void setTestPagePort(int port);
void setTestPageWait(Duration wait);

}  // namespace tvx::app
