#pragma once
// The demo office for tests and benchmarks: started from a description, ended with its owner.
#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tvx::itest {

// One user (anna@studio.test / demo-password) and the PCs given.
json::Json officeWith(json::Json pcs, json::Json userBehaviour = json::Json::object());
// A PC that is on and free; `extra` adds or replaces members of its description.
json::Json onlinePC(const std::string& name, const std::string& address, json::Json extra = json::Json::object());

class OfficeSim {
 public:
  struct Options {
    // The program; empty means $TVX_OFFICE_SIM.
    std::string program;
    // A large office or a packed update takes a while before it is ready.
    std::chrono::seconds readyWithin{30};
  };
  // Starts office-sim and waits until it is ready.
  static Result<std::unique_ptr<OfficeSim>> start(const json::Json& description) {
    return start(description, Options{});
  }
  static Result<std::unique_ptr<OfficeSim>> start(const json::Json& description, const Options& options);
  ~OfficeSim();

  // What it listens on (service, coordinator, pcs, internet).
  const json::Json& ready() const { return ready_; }
  // The settings file for the app (TAVRIX_SETTINGS), and its content.
  const std::string& settingsPath() const { return settingsPath_; }
  const json::Json& settings() const { return settings_; }
  // The address of a PC, empty when the office has none of that name.
  std::string pcAddress(const std::string& pc) const;
  // POST to an admin route of the office (/_sim/...), answering the JSON body.
  Result<json::Json> admin(const std::string& route, const json::Json& body);
  Result<json::Json> adminGet(const std::string& route);
  // The same POST answering whatever status came, for tests of the refusals themselves.
  struct Answer {
    int status = 0;
    std::string body;
  };
  Result<Answer> adminPost(const std::string& route, const json::Json& body);
  std::string logs() const;
  // The office's own folder, where a test or benchmark may keep files beside it.
  const std::string& dir() const { return dir_.path; }

 private:
  OfficeSim() = default;
  testing::TempDir dir_{"tvx-office"};
  std::string settingsPath_;
  json::Json ready_;
  json::Json settings_;
  std::unique_ptr<process::Child> child_;
};

}  // namespace tvx::itest
