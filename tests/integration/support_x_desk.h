#pragma once
// A private X display for window tests, with openbox as its window manager when asked, and the
// test's own X clients on it.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "integration/support_display.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tvx::itest {

class XDesk {
 public:
  // Starts Xvfb (and openbox) and points DISPLAY at it for this process and its children.
  static Result<std::unique_ptr<XDesk>> start(bool windowManager);
  ~XDesk();

  // Starts tvx-test-window with `args` and waits until its windows are mapped.
  Result<process::Child*> window(std::vector<std::string> args);
  // The test window's standard output so far.
  std::string output(const process::Child* c) const;
  // Stops the X server under the clients' feet.
  void killServer();
  const std::string& name() const { return name_; }

 private:
  XDesk() = default;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<process::Child> wm_;
  std::vector<std::unique_ptr<process::Child>> clients_;
  std::vector<std::string> outFiles_;
  std::unique_ptr<testing::TempDir> dirOwner_;  // removed after the destructor has stopped what writes there
  std::string dir_;
  std::string name_;
};

// Polls `probe` every 20 ms for up to `seconds`; true once it holds.
bool eventually(const std::function<bool()>& probe, double seconds = 5);

}  // namespace tvx::itest
