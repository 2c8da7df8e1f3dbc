#pragma once
// The dock socket: a Unix-domain stream socket in the support folder on which the PCs' own apps
// ask for a desktop, one request line and one answer line per connection.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "core/task_group.h"

namespace tvx::app {

class DockListener {
 public:
  using Serve = std::function<pid_t(const std::string& pc)>;
  // `path` empty: app.sock in the support folder.
  explicit DockListener(Serve serve, std::string path = "");
  ~DockListener();

  // Starts listening on a task of its own; a socket that cannot be made is logged
  // ("dock: ...") and the app runs without one.
  void listenDock();
  // Closes the socket and ends the tasks.
  void stop();

  // For tests: true once the socket listens, false once it gave up; waits up to `limit`.
  bool waitListening(std::chrono::milliseconds limit) const;

  static constexpr std::chrono::seconds connectionLimit{5};
  static constexpr std::size_t lineLimit = 4096;

 private:
  void run(std::stop_token stop);
  void serveConnection(int fd, std::stop_token stop);

  Serve serve_;
  std::string path_;
  std::atomic<int> state_{0};  // 0 starting, 1 listening, 2 given up
  TaskGroup tasks_;
};

}  // namespace tvx::app
