#pragma once
// A virtual X display for tests that open windows, started only when there is no display.
#include <memory>
#include <string>

#include "core/error.h"
#include "platform/process.h"

namespace tvx::itest {

class VirtualDisplay {
 public:
  // Starts Xvfb (1280x800, no TCP) on the first free display number.
  static Result<std::unique_ptr<VirtualDisplay>> start();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":93"

 private:
  VirtualDisplay(std::unique_ptr<process::Child> server, std::string name)
      : server_(std::move(server)), name_(std::move(name)) {}
  std::unique_ptr<process::Child> server_;
  std::string name_;
};

// The display of this test process: DISPLAY when set, else a virtual one started on first use,
// exported as DISPLAY for this process and its children, and stopped when the process ends.
Result<std::string> sharedDisplay();

}  // namespace tvx::itest
