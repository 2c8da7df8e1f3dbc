#pragma once
// Drives the real app window through WebKitWebDriver: the app runs from the staged bundle with
// automation allowed, in a home folder of its own, on the tests' display.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tvx::itest {

struct AppOptions {
  // The app's program; empty means $TVX_BUNDLE/Contents/MacOS/TavrixLink.
  std::string binary;
  std::vector<std::string> args = {"--automation"};
  // Extra NAME=VALUE entries for the app (TAVRIX_SETTINGS=..., LANGUAGE=...).
  std::vector<std::string> env;
  // Settings of the run, written to a file that TAVRIX_SETTINGS names.
  std::optional<json::Json> settings;
  // Called with the app's support folder (already made) before the app starts, to lay files there.
  std::function<void(const std::string& supportDir)> prepare;
  // WebDriver screenshots hang unless the web engine composites; that costs memory, so it is asked for.
  bool compositing = false;
  // How long the app may take until its window is ready for the session.
  std::chrono::milliseconds startLimit = std::chrono::seconds(60);
};

class AppSession {
 public:
  static Result<std::unique_ptr<AppSession>> start(AppOptions opts = {});
  // Ends the session, then stops the driver and everything it started.
  ~AppSession();
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  // The app's fresh home folder (HOME; XDG_DATA_HOME is its .local/share) and support folder.
  const std::string& home() const { return home_; }
  std::string supportDir() const { return home_ + "/.local/share/Tavrix"; }

  // The script's return value. Scripts are function bodies, as WebDriver runs them.
  Result<json::Json> executeScript(const std::string& js, const json::Json& args = json::Json::array());
  // The value handed to the callback that WebDriver passes as the last argument.
  Result<json::Json> executeAsyncScript(const std::string& js, const json::Json& args = json::Json::array());
  // Waits for a promise expression: {"resolved": true, "value": v} or {"resolved": false, "reason": text}.
  Result<json::Json> settle(const std::string& promiseExpr);

  // An element reference, for click, text and attribute.
  Result<std::string> findElement(const std::string& css);
  Status click(const std::string& element);
  Result<std::string> text(const std::string& element);
  // The attribute's value, or null when the element has none.
  Result<json::Json> attribute(const std::string& element, const std::string& name);

  // Real input through the window: a mouse click at a point of the viewport (CSS pixels), and
  // a key pressed and released (a WebDriver key value such as "\uE007" for Enter).
  Status clickAt(int x, int y);
  Status pressKey(const std::string& key);

  Result<std::string> pageSource();
  Result<std::string> currentUrl();
  Status navigate(const std::string& url);
  Result<json::Json> windowRect();

  // Polls a script body until it returns a truthy value.
  Status waitUntil(const std::string& predicateJs, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // A PNG of the window's page, as bytes or written to a file (needs AppOptions::compositing).
  Result<std::string> screenshot();
  Status screenshotTo(const std::string& path);

  // Ends the WebDriver session; the driver closes the app's window and the app ends.
  Status deleteSession();

  pid_t driverPid() const;
  // The driver's and the app's standard output and error so far, and the app's own log.
  std::string logs() const;

 private:
  AppSession() = default;
  Result<json::Json> request(const std::string& method, const std::string& path, const json::Json* body,
                             std::chrono::seconds limit = std::chrono::seconds(60));
  Result<json::Json> sessionRequest(const std::string& method, const std::string& path,
                                    const json::Json* body = nullptr);
  void stopDriver();

  std::unique_ptr<testing::TempDir> tmpDir_;  // removed after the destructor has stopped what writes there
  std::string tmp_;
  std::string home_;
  int port_ = 0;
  std::unique_ptr<process::Child> driver_;
  std::string sessionId_;
  bool compositing_ = false;
};

}  // namespace tvx::itest
