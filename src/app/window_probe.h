#pragma once
// How long the window's thread makes handed work wait: a probe hands it an empty task at a
// steady pace and keeps the longest wait and the number of tasks that ran.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace tvx::app {

class WindowProbe {
 public:
  using Dispatch = std::function<void(std::function<void()>)>;
  // `dispatch` hands a function to the window's thread and returns at once.
  WindowProbe(Dispatch dispatch, std::chrono::milliseconds every = std::chrono::milliseconds(100));
  ~WindowProbe();
  WindowProbe(const WindowProbe&) = delete;
  WindowProbe& operator=(const WindowProbe&) = delete;

  struct Figures {
    std::chrono::milliseconds longest{0};
    int probes = 0;
  };
  // A task still waiting counts with its wait so far, so a window that never answers again
  // shows as long as it stayed silent.
  Figures figures() const;
  void stop();

 private:
  struct Shared;
  void run(std::stop_token stop);

  Dispatch dispatch_;
  std::chrono::milliseconds every_;
  std::shared_ptr<Shared> shared_;
  std::jthread task_;
};

}  // namespace tvx::app
