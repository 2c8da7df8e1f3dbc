#pragma once
#include <functional>
#include <string>

namespace tvx::app {

class AppContext;

// From the first status page to the office: sign-in when needed, the wait for the internet,
// the node's bring-up with its retries, then the PC choice and the PC page. Runs on a task of
// the context and ends once the PC page is handed over, or when the app quits.
void startConnectionFlow(AppContext& ctx, std::function<void(const std::string& pc)> requestDesktop = {});
void connectionFlow(AppContext& ctx, const std::function<void(const std::string& pc)>& requestDesktop = {});

}  // namespace tvx::app
