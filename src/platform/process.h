#pragma once
// Child processes: argument vector (never a shell), standard input text, environment,
// output to a file or captured, an own process group or session; every child is reaped.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tvx::process {

enum class Output { Inherit, Null, Capture, File, AppendFile };

struct Launch {
  std::vector<std::string> argv;
  // Standard input: nothing means /dev/null.
  std::optional<std::string> input;
  // The child's environment: the parent's (unless clearEnv), then `env` entries NAME=VALUE
  // replacing or adding, then `unsetEnv` names removed.
  bool clearEnv = false;
  std::vector<std::string> env;
  std::vector<std::string> unsetEnv;
  Output out = Output::Inherit;
  std::string outFile;
  Output err = Output::Inherit;
  std::string errFile;
  bool errToOut = false;  // standard error joins standard output
  bool newSession = false;
  // The child leads a process group of its own (a new session makes one too), so signalGroup
  // also reaches whatever it starts.
  bool newGroup = false;
  std::string dir;  // working folder; empty keeps the parent's
};

struct ExitStatus {
  bool exited = false;  // ended by exit(), with `code`
  int code = -1;
  int signal = 0;  // the signal that ended it, when not exited
  bool success() const { return exited && code == 0; }
  std::string text() const;  // "exit status 1" or "signal: killed"
};

struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Starts in a process group of its own, waits and captures both outputs; when `limit` passes
// before the child has ended and closed its outputs, the whole group is killed (so a program left
// running in the background cannot keep the caller waiting).
Result<RunResult> run(Launch launch, std::chrono::milliseconds limit = std::chrono::minutes(10));

class Child {
 public:
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const;
  // Waits for the end; the captured output is complete afterwards.
  ExitStatus wait();
  // Waits up to `limit`; nothing when it still runs.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit);
  bool running();
  // The child alone; nothing once it has been waited for.
  void signal(int sig);
  // The child's process group when it leads one, else the child alone; nothing once it has been
  // waited for, since its group's number may then belong to someone else.
  void signalGroup(int sig);
  const std::string& out() const;
  const std::string& err() const;

  struct State;
  explicit Child(std::shared_ptr<State> s);

 private:
  friend Result<RunResult> run(Launch launch, std::chrono::milliseconds limit);
  std::shared_ptr<State> s_;
};

Result<std::unique_ptr<Child>> start(const Launch& launch);

// Starts a program that outlives us, in a session of its own and adopted by init at once, its
// outputs /dev/null unless they go to a file; the system reaps it.
Result<pid_t> startDetached(Launch launch);

// The environment entry NAME=VALUE of this process, or nothing.
std::optional<std::string> getenv(const std::string& name);

}  // namespace tvx::process
