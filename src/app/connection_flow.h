#pragma once
#include <functional>
#include <string>

namespace tvx::app {

// From the first status page to the office: sign-in when needed, the wait for the internet,
// the node's bring-up with its retries, then the PC choice and the PC page. Runs on a task of
// its own and ends once the PC page is handed over.
void startConnectionFlow(std::function<void(const std::string& pc)> requestDesktop = {});
void connectionFlow(const std::function<void(const std::string& pc)>& requestDesktop = {});

}  // namespace tvx::app
