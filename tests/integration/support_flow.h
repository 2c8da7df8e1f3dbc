#pragma once
// A demo office and the app pointed at it, for tests of what the user sees from start to PC page.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "integration/support_app_session.h"
#include "support/office_sim.h"

namespace tvx::itest {

class OfficeFlow : public ::testing::Test {
 protected:
  void TearDown() override;

  void startOffice(const json::Json& description);
  // Starts the app against the office; `prepare` lays files into the support folder first.
  // `binary` is the app's program when it is not the staged one.
  void startApp(std::function<void(const std::string&)> prepare = {}, std::vector<std::string> env = {},
                const std::string& binary = {});
  // Waits for the sign-in page, fills it and presses the button.
  void signInThroughPage(const std::string& email = "anna@studio.test",
                         const std::string& password = "demo-password");
  // Waits until a function body (returning a truth value) holds in the page.
  void waitFor(const std::string& predicate, std::chrono::seconds limit = std::chrono::seconds(30));
  // Waits until the page's text holds `text`.
  void waitForText(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30));
  // Waits until the window shows the page of `pc` (its title is the PC's name in capitals).
  void waitForPcPage(const std::string& pc, std::chrono::seconds limit = std::chrono::seconds(45));
  json::Json run(const std::string& body);
  std::string text(const std::string& key);  // a text of the language in force in the page
  std::string appLog();

  std::unique_ptr<OfficeSim> office_;
  std::unique_ptr<AppSession> app_;
  // Members laid over the office's settings for the app; a null one is taken out.
  json::Json settingsChange = json::Json::object();
};

}  // namespace tvx::itest
