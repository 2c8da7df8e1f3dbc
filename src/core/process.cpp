/*
 * Runs programs with fork and exec, serves their pipes on threads, and reaps them. start()
 * prepares everything before the fork, learns through a close-on-exec pipe whether exec worked,
 * and returns a Child. The Child shares a State with its pipe threads and, once its owner lets go,
 * with a detached reaper; the State's mutex covers reaping, the stored status and signalling.
 * run() adds a time limit on top, while startDetached() forks twice and keeps just the pid.
 */
#include "core/process.h"
#include "platform/interrupted.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/task.h"

extern char** environ;

namespace tvx::process {

std::string ExitStatus::text() const {
  if (exited) return fmt::format("exit status {}", code);
  const char* name = signal == SIGKILL ? "killed" : signal == SIGTERM ? "terminated" : nullptr;
  if (name) return fmt::format("signal: {}", name);
  // SIGSEGV gives "signal: SEGV"; a signal without a known name shows its number. The to_string
  // temporary lives until format returns, so its c_str() stays valid.
  const char* abbrev = sigabbrev_np(signal);
  return fmt::format("signal: {}", abbrev ? abbrev : std::to_string(signal).c_str());
}

// Held by shared_ptr, so it can outlive its Child. `mu` guards `done` and `status`; `done` means
// nothing is left to wait for and the pipe threads are joined.
struct Child::State {
  pid_t pid = -1;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  ExitStatus status;
  std::string out, err;
  // Declared after the strings and so destroyed before them: a jthread's destructor joins, and the
  // readers write into `out` and `err`.
  std::jthread outReader, errReader, inWriter;

  void joinIo() {
    if (inWriter.joinable()) inWriter.join();
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
  }
};

namespace {

// On Linux exit(3) arrives as 0x0300 and gives code 3; death by SIGKILL arrives as 9 and gives
// signal 9, code staying -1.
ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

// Owns `fd` on a reader thread. It appends without a lock, so `into` may be read only after the
// join. End of file and a read error both end the loop.
void readAll(int fd, std::string* into) {
  char buf[16384];
  for (;;) {
    ssize_t n = platform::retryInterrupted([&] { return ::read(fd, buf, sizeof buf); });
    if (n <= 0) break;
    into->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// write may take just part of the text, so the loop advances by n. Closing `fd` is what gives the
// child its end of input.
void writeAll(int fd, std::string text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = platform::retryInterrupted([&] { return ::write(fd, p, left); });
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::vector<std::string> buildEnv(const Launch& launch) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  // A later entry replaces the value but keeps the first one's place. With A=1 and B=2 inherited,
  // env {A=3, C=4} and unsetEnv {B}, the result is A=3, C=4. An entry without '=' is its own name.
  auto put = [&](const std::string& entry) {
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (!vars.count(name)) order.push_back(name);
    vars[name] = entry;
  };
  if (!launch.clearEnv) {
    for (char** e = environ; e && *e; e++) put(*e);
  }
  for (const auto& e : launch.env) put(e);
  for (const auto& name : launch.unsetEnv) vars.erase(name);
  std::vector<std::string> out;
  for (const auto& name : order) {
    auto it = vars.find(name);
    if (it != vars.end()) out.push_back(it->second);
  }
  return out;
}

int openOutput(Output mode, const std::string& file) {
  if (mode == Output::Null) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Output::AppendFile ? O_APPEND : O_TRUNC);
  return ::open(file.c_str(), flags, 0600);
}

// Children whose owner let go before they ended are waited for here, so none is left a zombie.
void reapLater(std::shared_ptr<Child::State> s) {
  // The captured shared_ptr keeps the State alive while the readers still append to it.
  auto reap = [s] {
    int raw = 0;
    platform::retryInterrupted([&] { return ::waitpid(s->pid, &raw, 0); });
    s->joinIo();
  };
  // Ends when the child does; nothing waits for it.
  if (!runDetached(reap)) {
    // No task to wait with: one that has ended is reaped now. A running one stays unreaped, and
    // its state is kept for good, since its readers may still write into it.
    int raw = 0;
    if (::waitpid(s->pid, &raw, WNOHANG) == s->pid) {
      s->joinIo();
    } else {
      static_cast<void>(new std::shared_ptr<Child::State>(std::move(s)));
    }
  }
}

}  // namespace

Child::Child(std::shared_ptr<State> s) : s_(std::move(s)) {}

// Letting go does not kill the child: it runs on with its pipes still served.
Child::~Child() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  if (!s_->done) reapLater(s_);
}

pid_t Child::pid() const { return s_->pid; }

ExitStatus Child::wait() {
  // Block without the lock (WNOWAIT keeps the child waitable), so signal() stays usable meanwhile.
  siginfo_t info{};
  platform::retryInterrupted([&] { return ::waitid(P_PID, static_cast<id_t>(s_->pid), &info, WEXITED | WNOWAIT); });
  std::unique_lock lock(s_->mu);
  // Another thread's waitFor() may have reaped the child before the lock was taken; a second
  // waitpid would find no child and spoil the status.
  if (!s_->done) {
    int raw = 0;
    pid_t r = platform::retryInterrupted([&] { return ::waitpid(s_->pid, &raw, 0); });
    // A failed waitpid leaves the default status (not exited, code -1, signal 0), so success() is
    // false.
    s_->status = r == s_->pid ? decode(raw) : ExitStatus{};
    s_->joinIo();
    s_->done = true;
  }
  return s_->status;
}

// Tries, then checks the time, so a limit of 0 still looks once, which running() relies on. With
// 12 ms the tries fall near 0, 5, 10 and 15 ms. The lock is free during each sleep, so signal()
// can get in.
std::optional<ExitStatus> Child::waitFor(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(s_->mu);
      if (s_->done) return s_->status;
      int raw = 0;
      pid_t r = ::waitpid(s_->pid, &raw, WNOHANG);
      if (r == s_->pid || (r < 0 && errno == ECHILD)) {
        s_->status = r == s_->pid ? decode(raw) : ExitStatus{};
        // Joined before `done` is set, so whoever gets a status finds the captured text complete.
        s_->joinIo();
        s_->done = true;
        return s_->status;
      }
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::running() { return !waitFor(std::chrono::milliseconds(0)).has_value(); }

void Child::signal(int sig) {
  std::lock_guard lock(s_->mu);
  // Once reaped, the pid may belong to another process. The lock keeps wait() and waitFor() from
  // reaping between this check and the kill.
  if (!s_->done) ::kill(s_->pid, sig);
}

// Takes no lock: read it only after wait() or waitFor() has given a status, as the reader appends
// until then.
const std::string& Child::out() const { return s_->out; }
const std::string& Child::err() const { return s_->err; }

Result<std::unique_ptr<Child>> start(const Launch& launch) {
  if (launch.argv.empty()) return Error("start: no program");
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls run.
  std::vector<std::string> envStore = buildEnv(launch);
  // These pointers lead into envStore, and argv's into argStore, so neither may change before
  // exec.
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = launch.argv;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  int inFd = -1, outFd = -1, errFd = -1;
  auto closeAll = [&] {
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1], inFd, outFd, errFd}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (launch.input) {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return Error(fmt::format("pipe: {}", std::strerror(errno)));
  } else {
    inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (launch.out == Output::Capture) {
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
      closeAll();
      return Error(fmt::format("pipe: {}", std::strerror(errno)));
    }
  } else if (launch.out != Output::Inherit) {
    outFd = openOutput(launch.out, launch.outFile);
    if (outFd < 0) {
      Error e(fmt::format("open {}: {}", launch.outFile, std::strerror(errno)));
      closeAll();
      return e;
    }
  }
  if (!launch.errToOut) {
    if (launch.err == Output::Capture) {
      if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        closeAll();
        return Error(fmt::format("pipe: {}", std::strerror(errno)));
      }
    } else if (launch.err != Output::Inherit) {
      errFd = openOutput(launch.err, launch.errFile);
      if (errFd < 0) {
        Error e(fmt::format("open {}: {}", launch.errFile, std::strerror(errno)));
        closeAll();
        return e;
      }
    }
  }
  // A pipe that reports exec failure: closed by exec on success.
  int execPipe[2];
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    closeAll();
    return Error(fmt::format("pipe: {}", std::strerror(errno)));
  }
  const char* dir = launch.dir.empty() ? nullptr : launch.dir.c_str();

  pid_t pid = ::fork();
  if (pid < 0) {
    Error e(fmt::format("fork: {}", std::strerror(errno)));
    closeAll();
    ::close(execPipe[0]);
    ::close(execPipe[1]);
    return e;
  }
  if (pid == 0) {
    // exec keeps the signal mask and ignored signals, so both are reset; otherwise the program
    // could start with SIGTERM blocked or ignored.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; s++) ::signal(s, SIG_DFL);
    if (launch.newSession) ::setsid();
    // The copies dup2 makes do not carry the close-on-exec flag, so they survive exec while the
    // pipe ends they came from close.
    int in = launch.input ? inPipe[0] : inFd;
    if (in >= 0) ::dup2(in, 0);
    int out = launch.out == Output::Capture ? outPipe[1] : outFd;
    if (out >= 0) ::dup2(out, 1);
    // Must follow the redirection of 1, so that 2 copies its new target.
    if (launch.errToOut) {
      ::dup2(1, 2);
    } else {
      int err = launch.err == Output::Capture ? errPipe[1] : errFd;
      if (err >= 0) ::dup2(err, 2);
    }
    // The output files are open by now, so a relative outFile is resolved in the parent's folder,
    // not in `dir`.
    if (dir && ::chdir(dir) != 0) {
      int e = errno;
      (void)!::write(execPipe[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    int e = errno;
    (void)!::write(execPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(execPipe[1]);
  // The read ends with 0 bytes when exec closes the child's write end, or with the errno the child
  // sent. The parent's own write end has to be closed first, or end of file would not come.
  int childErr = 0;
  ssize_t got;
  got = platform::retryInterrupted([&] { return ::read(execPipe[0], &childErr, sizeof childErr); });
  ::close(execPipe[0]);

  auto s = std::make_shared<Child::State>();
  s->pid = pid;
  // The child's ends are closed in this process too; a write end left open here would keep a
  // reader from seeing end of file.
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  if (got > 0) {
    if (inPipe[1] >= 0) ::close(inPipe[1]);
    if (outPipe[0] >= 0) ::close(outPipe[0]);
    if (errPipe[0] >= 0) ::close(errPipe[0]);
    int raw;
    platform::retryInterrupted([&] { return ::waitpid(pid, &raw, 0); });
    return Error(fmt::format("start {}: {}", launch.argv[0], std::strerror(childErr)));
  }
  try {
    if (inPipe[1] >= 0) {
      // The thread owns the descriptor from here. -1 is set only once the jthread exists, so if
      // creating it throws, the handler below still closes the descriptor.
      s->inWriter = std::jthread(writeAll, inPipe[1], *launch.input);
      inPipe[1] = -1;
    }
    if (outPipe[0] >= 0) {
      s->outReader = std::jthread(readAll, outPipe[0], &s->out);
      outPipe[0] = -1;
    }
    if (errPipe[0] >= 0) {
      s->errReader = std::jthread(readAll, errPipe[0], &s->err);
      errPipe[0] = -1;
    }
  } catch (const std::system_error& e) {
    // Without a task for each of its streams the child cannot be served: it is ended, not left
    // blocked on a pipe nobody reads.
    for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) {
      if (fd >= 0) ::close(fd);
    }
    ::kill(pid, SIGKILL);
    int raw = 0;
    platform::retryInterrupted([&] { return ::waitpid(pid, &raw, 0); });
    s->joinIo();
    return Error(fmt::format("start {}: {}", launch.argv[0], e.what()));
  }
  return std::make_unique<Child>(s);
}

Result<RunResult> run(Launch launch, std::chrono::milliseconds limit) {
  // Inherited output would leave RunResult empty, so it is captured instead; the null and file
  // modes stay and leave their string empty.
  if (launch.out == Output::Inherit) launch.out = Output::Capture;
  if (launch.err == Output::Inherit && !launch.errToOut) launch.err = Output::Capture;
  auto child = start(launch);
  if (!child) return child.error();
  auto st = (*child)->waitFor(limit);
  if (!st) {
    (*child)->signal(SIGKILL);
    // A child that ended just before the kill keeps its own status here; otherwise the result
    // reads "signal: killed".
    st = (*child)->wait();
  }
  return RunResult{*st, (*child)->out(), (*child)->err()};
}

Result<pid_t> startDetached(Launch launch) {
  // The intermediate shell-free child starts the program and exits at once, so the program
  // is adopted by init and never becomes our zombie.
  launch.newSession = true;
  int pidPipe[2];
  if (::pipe2(pidPipe, O_CLOEXEC) != 0) return Error(fmt::format("pipe: {}", std::strerror(errno)));
  std::vector<std::string> envStore = buildEnv(launch);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : launch.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  // -1 sends the stream to /dev/null in the child. Capture goes there too, as no Child exists to
  // read a pipe.
  int outFd = launch.out == Output::Inherit || launch.out == Output::Capture ? -1 : openOutput(launch.out, launch.outFile);
  int errFd = launch.err == Output::Inherit || launch.err == Output::Capture ? -1 : openOutput(launch.err, launch.errFile);
  pid_t mid = ::fork();
  if (mid < 0) return Error(fmt::format("fork: {}", std::strerror(errno)));
  if (mid == 0) {
    ::setsid();
    // Forking again after setsid puts the program in the new session without making it the leader,
    // so it cannot acquire a controlling terminal.
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int s = 1; s < NSIG; s++) ::signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(outFd >= 0 ? outFd : null, 1);
      ::dup2(launch.errToOut ? 1 : errFd >= 0 ? errFd : null, 2);
      if (!launch.dir.empty() && ::chdir(launch.dir.c_str()) != 0) ::_exit(127);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    (void)!::write(pidPipe[1], &pid, sizeof pid);
    ::_exit(pid > 0 ? 0 : 1);
  }
  ::close(pidPipe[1]);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  pid_t pid = -1;
  ssize_t got;
  // A failed second fork sends -1, and a middle process that died early sends nothing; both lead
  // to the error below.
  got = platform::retryInterrupted([&] { return ::read(pidPipe[0], &pid, sizeof pid); });
  ::close(pidPipe[0]);
  int raw;
  platform::retryInterrupted([&] { return ::waitpid(mid, &raw, 0); });
  if (got != sizeof pid || pid <= 0) return Error("start " + launch.argv[0] + ": fork failed");
  return pid;
}

// Copies the value, as a later setenv may overwrite it. A variable set to nothing gives an empty
// string, not nullopt.
std::optional<std::string> getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace tvx::process
