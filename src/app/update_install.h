#pragma once
// Installing a new version of the app over the running one: the download, the checks of the
// new bundle, and the script that swaps the bundles once the app has exited.
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "linknet/http_client.h"
#include "linkupdate/status.h"
#include "linkupdate/update_service.h"
#include "linkupdate/version_check.h"

namespace tvx::app {

// The update's work folder: TAVRIX_UPDATE_WORK, else "update" in the support folder.
std::string updateWorkDir();

// The bundle the running executable sits in, or the reason why there is none.
Result<std::string> appBundle();
// The same for an executable's path.
Result<std::string> appBundleOf(const std::string& executable);

// Empties the work folder of what an earlier update left there; a folder that holds anything
// else is refused, so a wrong setting never deletes a user's files.
Status clearWorkDir(const std::string& work);

// Whether the installed bundle can be replaced by this user.
Status bundleReplaceable(const std::string& bundle);

class AppUpdate {
 public:
  explicit AppUpdate(linkupdate::UpdateService service = linkupdate::updateServiceFromEnv());
  ~AppUpdate();

  std::string updateCheck();
  std::string startUpdate();
  linkupdate::Status updateState() const { return status_.Current(); }
  // The whole update without a page, on the caller's task.
  std::string selfUpdate();
  // Whether the service offers a newer version, asked at once.
  std::string available();

  // Runs just before the app exits after an update (a diagnostic mode sets it).
  std::function<void()> beforeExit;
  // Exits the process once the swap is under way; tests replace it.
  std::function<void()> exitApp;

  // Downloads, checks and hands over to the swap script; empty when the swap is under way.
  std::string doUpdate(const std::string& bundle, const linkupdate::Progress& progress);

 private:
  linkupdate::UpdateService service_;
  linknet::HTTPClient checkClient_;
  linknet::HTTPClient downloadClient_;
  linkupdate::UpdateStatus status_;
  linkupdate::VersionCheck cache_;
  std::jthread exitTask_;
};

// A progress function that also logs each tenth reached.
linkupdate::Progress progressLog(linkupdate::Progress inner);

}  // namespace tvx::app
