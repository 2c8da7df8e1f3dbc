#pragma once
// --test-choice: after the normal start, the choice page of two PCs is tapped and confirmed
// with Next, and the choice that comes back is checked.
#include <memory>

#include "app/window_trial.h"

namespace tvx::app {

// Runs on a task of its own from its creation; closes the app's window when it has a result.
class ChoiceTrial {
 public:
  ChoiceTrial();
  ~ChoiceTrial();
  ChoiceTrial(const ChoiceTrial&) = delete;
  ChoiceTrial& operator=(const ChoiceTrial&) = delete;

  // The exit status once finished; 1 when the window closed before a result.
  int status();

 private:
  void run(std::stop_token stop);
  TrialFinish finish_;
  std::jthread task_;
};

}  // namespace tvx::app
