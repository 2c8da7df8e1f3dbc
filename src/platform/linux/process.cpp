#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/task.h"
#include "platform/interrupted.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace tvx::process {

std::string ExitStatus::text() const {
  if (exited) return fmt::format("exit status {}", code);
  const char* name = signal == SIGKILL ? "killed" : signal == SIGTERM ? "terminated" : nullptr;
  if (name) return fmt::format("signal: {}", name);
  const char* abbrev = sigabbrev_np(signal);
  return fmt::format("signal: {}", abbrev ? abbrev : std::to_string(signal).c_str());
}

using Steady = std::chrono::steady_clock;

struct Child::State {
  pid_t pid = -1;
  // Readable once the child has ended; signals through it cannot reach a reused number.
  int pidfd = -1;
  bool ownGroup = false;

  std::mutex mu;  // guards done, status and streams
  std::condition_variable streamsClosed;
  bool done = false;  // reaped
  ExitStatus status;
  int streams = 0;  // readers and the writer still at work
  std::string out, err;

  std::mutex ioMu;  // one joiner at a time
  std::jthread outReader, errReader, inWriter;

  ~State() {
    joinIo();
    if (pidfd >= 0) ::close(pidfd);
  }

  // Waits until the child has ended, without reaping it; false when `until` came first.
  bool ended(std::optional<Steady::time_point> until) {
    for (;;) {
      pollfd p{pidfd, POLLIN, 0};
      timespec ts{};
      timespec* limit = nullptr;
      if (until) {
        auto left = std::max(*until - Steady::now(), Steady::duration::zero());
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
        ts.tv_sec = secs.count();
        ts.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count();
        limit = &ts;
      }
      int r = ::ppoll(&p, 1, limit, nullptr);
      if (r > 0) return true;
      if (r == 0) return false;
      // Interrupted: the time left is worked out again.
      if (errno != EINTR) return true;  // a pidfd that cannot be polled: reaping tells
    }
  }

  // Reaps the ended child once; what its streams still hold is collected by joinIo.
  void reap() {
    std::lock_guard lock(mu);
    if (done) return;
    siginfo_t info{};
    int r = platform::retryInterrupted([&] { return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED); });
    ExitStatus st;
    if (r == 0 && info.si_code == CLD_EXITED) {
      st.exited = true;
      st.code = info.si_status;
    } else if (r == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)) {
      st.signal = info.si_status;
    }
    status = st;
    done = true;
  }

  // Waits until every stream has closed; false when `until` came first.
  bool streamsDone(Steady::time_point until) {
    std::unique_lock lock(mu);
    return streamsClosed.wait_until(lock, until, [&] { return streams == 0; });
  }

  void streamEnded() {
    std::lock_guard lock(mu);
    if (--streams == 0) streamsClosed.notify_all();
  }

  void joinIo() {
    std::lock_guard lock(ioMu);
    if (inWriter.joinable()) inWriter.join();
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
  }

  void send(int sig, bool group) {
    std::lock_guard lock(mu);
    if (done) return;
    // Until the child is reaped its number, and so its group's, stays its own.
    if (group && ownGroup) {
      ::killpg(pid, sig);
    } else {
      ::pidfd_send_signal(pidfd, sig, nullptr, 0);
    }
  }
};

namespace {

void readAll(int fd, std::string* into) {
  char buf[16384];
  for (;;) {
    ssize_t n = platform::retryInterrupted([&] { return ::read(fd, buf, sizeof buf); });
    if (n <= 0) break;
    into->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void writeAll(int fd, const std::string& text) {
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

Error sysError(const std::string& what, int err) { return Error(fmt::format("{}: {}", what, std::strerror(err))); }

// The descriptors a child is started with; whatever is still held here is closed at the end.
struct Fds {
  int inRead = -1, inWrite = -1, outRead = -1, outWrite = -1, errRead = -1, errWrite = -1;
  ~Fds() {
    for (int fd : {inRead, inWrite, outRead, outWrite, errRead, errWrite}) {
      if (fd >= 0) ::close(fd);
    }
  }
  static int take(int& fd) { return std::exchange(fd, -1); }
};

// Prepares one output stream of the child: a pipe for capture, a file, /dev/null, or ours.
Status prepareOutput(Output mode, const std::string& file, int& readEnd, int& writeEnd) {
  if (mode == Output::Capture) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return sysError("pipe", errno);
    readEnd = p[0];
    writeEnd = p[1];
  } else if (mode != Output::Inherit) {
    writeEnd = openOutput(mode, file);
    if (writeEnd < 0) return sysError(mode == Output::Null ? "open /dev/null" : "open " + file, errno);
  }
  return {};
}

// spawn.h's attribute and action objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Children whose owner let go before they ended are waited for here, so none is left a zombie.
void reapLater(std::shared_ptr<Child::State> s) {
  auto reap = [s] {
    s->ended(std::nullopt);
    s->reap();
    s->joinIo();
  };
  // Ends when the child does; nothing waits for it.
  if (!runDetached(reap)) {
    // No task to wait with: one that has ended is reaped now. A running one stays unreaped, and
    // its state is kept for good, since its readers may still write into it.
    if (s->ended(Steady::now())) {
      s->reap();
      s->joinIo();
    } else {
      static_cast<void>(new std::shared_ptr<Child::State>(std::move(s)));
    }
  }
}

}  // namespace

Child::Child(std::shared_ptr<State> s) : s_(std::move(s)) {}

Child::~Child() {
  if (!s_) return;
  bool done;
  {
    std::lock_guard lock(s_->mu);
    done = s_->done;
  }
  if (!done) reapLater(s_);
}

pid_t Child::pid() const { return s_->pid; }

ExitStatus Child::wait() {
  // Blocks without the lock, so signal() stays usable meanwhile.
  s_->ended(std::nullopt);
  s_->reap();
  s_->joinIo();
  std::lock_guard lock(s_->mu);
  return s_->status;
}

std::optional<ExitStatus> Child::waitFor(std::chrono::milliseconds limit) {
  if (!s_->ended(Steady::now() + limit)) return std::nullopt;
  return wait();
}

bool Child::running() { return !waitFor(std::chrono::milliseconds(0)).has_value(); }

void Child::signal(int sig) { s_->send(sig, false); }

void Child::signalGroup(int sig) { s_->send(sig, true); }

const std::string& Child::out() const { return s_->out; }
const std::string& Child::err() const { return s_->err; }

Result<std::unique_ptr<Child>> start(const Launch& launch) {
  if (launch.argv.empty()) return Error("start: no program");
  std::vector<std::string> envStore = buildEnv(launch);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = launch.argv;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  Fds fds;
  SpawnSetup sp;
  if (launch.input) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return sysError("pipe", errno);
    fds.inRead = p[0];
    fds.inWrite = p[1];
    posix_spawn_file_actions_adddup2(&sp.actions, fds.inRead, 0);
  } else {
    posix_spawn_file_actions_addopen(&sp.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (auto st = prepareOutput(launch.out, launch.outFile, fds.outRead, fds.outWrite); !st) return st.error();
  if (fds.outWrite >= 0) posix_spawn_file_actions_adddup2(&sp.actions, fds.outWrite, 1);
  if (launch.errToOut) {
    posix_spawn_file_actions_adddup2(&sp.actions, 1, 2);
  } else {
    if (auto st = prepareOutput(launch.err, launch.errFile, fds.errRead, fds.errWrite); !st) return st.error();
    if (fds.errWrite >= 0) posix_spawn_file_actions_adddup2(&sp.actions, fds.errWrite, 2);
  }
  if (!launch.dir.empty()) posix_spawn_file_actions_addchdir_np(&sp.actions, launch.dir.c_str());
  // Whatever a library opened without close-on-exec stays ours.
  posix_spawn_file_actions_addclosefrom_np(&sp.actions, 3);

  // The child starts with no signal blocked or ignored, whatever this process does with them.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&sp.attr, &none);
  posix_spawnattr_setsigdefault(&sp.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (launch.newSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (launch.newGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sp.attr, 0);
  }
  posix_spawnattr_setflags(&sp.attr, flags);

  pid_t pid = -1;
  if (int e = ::posix_spawnp(&pid, argv[0], &sp.actions, &sp.attr, argv.data(), envp.data()); e != 0) {
    return sysError("start " + launch.argv[0], e);
  }
  auto s = std::make_shared<Child::State>();
  s->pid = pid;
  s->ownGroup = launch.newSession || launch.newGroup;
  // The child is ours and unreaped, so its number cannot have passed to another process yet.
  s->pidfd = ::pidfd_open(pid, 0);
  if (s->pidfd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    int raw = 0;
    platform::retryInterrupted([&] { return ::waitpid(pid, &raw, 0); });
    return sysError("start " + launch.argv[0] + ": pidfd", e);
  }
  for (int* fd : {&fds.inRead, &fds.outWrite, &fds.errWrite}) {
    if (*fd >= 0) ::close(Fds::take(*fd));
  }
  // A stream is counted before its task starts, so its end is never missed.
  auto serve = [&](int& fd, std::jthread& task, auto work) {
    if (fd < 0) return;
    {
      std::lock_guard lock(s->mu);
      s->streams++;
    }
    try {
      task = std::jthread([s = s.get(), fd, work] {
        work(fd);
        s->streamEnded();
      });
      fd = -1;
    } catch (...) {
      s->streamEnded();
      throw;
    }
  };
  try {
    serve(fds.inWrite, s->inWriter, [text = launch.input.value_or("")](int fd) { writeAll(fd, text); });
    serve(fds.outRead, s->outReader, [into = &s->out](int fd) { readAll(fd, into); });
    serve(fds.errRead, s->errReader, [into = &s->err](int fd) { readAll(fd, into); });
  } catch (const std::system_error& e) {
    // Without a task for each of its streams the child cannot be served: it is ended, not left
    // blocked on a pipe nobody reads.
    s->send(SIGKILL, true);
    s->ended(std::nullopt);
    s->reap();
    s->joinIo();
    return Error(fmt::format("start {}: {}", launch.argv[0], e.what()));
  }
  return std::make_unique<Child>(s);
}

Result<RunResult> run(Launch launch, std::chrono::milliseconds limit) {
  if (launch.out == Output::Inherit) launch.out = Output::Capture;
  if (launch.err == Output::Inherit && !launch.errToOut) launch.err = Output::Capture;
  if (!launch.newSession) launch.newGroup = true;
  const auto until = Steady::now() + limit;
  auto started = start(launch);
  if (!started) return started.error();
  std::unique_ptr<Child>& child = *started;
  Child::State& s = *child->s_;
  // The group is killed while the child is still unreaped, so its number is still its own.
  if (!s.ended(until) || !s.streamsDone(until)) child->signalGroup(SIGKILL);
  ExitStatus st = child->wait();
  return RunResult{st, child->out(), child->err()};
}

Result<pid_t> startDetached(Launch launch) {
  if (launch.argv.empty()) return Error("start: no program");
  // An intermediate child starts the program and exits at once, so the program is adopted by init
  // and never becomes our zombie (posix_spawn cannot start a grandchild). Everything is prepared
  // before fork: after it only async-signal-safe calls run.
  std::vector<std::string> envStore = buildEnv(launch);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : launch.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  Fds fds;
  for (auto [mode, file, fd] : {std::tuple{launch.out, &launch.outFile, &fds.outWrite},
                                std::tuple{launch.err, &launch.errFile, &fds.errWrite}}) {
    Output m = mode == Output::Inherit || mode == Output::Capture ? Output::Null : mode;
    *fd = openOutput(m, *file);
    if (*fd < 0) return sysError(m == Output::Null ? "open /dev/null" : "open " + *file, errno);
  }
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return sysError("open /dev/null", errno);
  fds.inRead = null;
  // The program's number comes back on one pipe; a failed exec's error on the other, which a
  // successful exec closes.
  int pidPipe[2], execPipe[2];
  if (::pipe2(pidPipe, O_CLOEXEC) != 0) return sysError("pipe", errno);
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(pidPipe[0]);
    ::close(pidPipe[1]);
    return sysError("pipe", e);
  }
  const int outFd = fds.outWrite, errFd = launch.errToOut ? -1 : fds.errWrite;
  const char* dir = launch.dir.empty() ? nullptr : launch.dir.c_str();
  pid_t mid = ::fork();
  if (mid < 0) {
    int e = errno;
    for (int fd : {pidPipe[0], pidPipe[1], execPipe[0], execPipe[1]}) ::close(fd);
    return sysError("fork", e);
  }
  if (mid == 0) {
    ::setsid();
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int sig = 1; sig < NSIG; sig++) ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(null, 0);
      ::dup2(outFd, 1);
      ::dup2(errFd >= 0 ? errFd : 1, 2);
      int e = 0;
      if (dir && ::chdir(dir) != 0) {
        e = errno;
      } else {
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execvpe(argv[0], argv.data(), envp.data());
        e = errno;
      }
      (void)!::write(execPipe[1], &e, sizeof e);
      ::_exit(127);
    }
    (void)!::write(pidPipe[1], &pid, sizeof pid);
    ::_exit(pid > 0 ? 0 : 1);
  }
  ::close(pidPipe[1]);
  ::close(execPipe[1]);
  pid_t pid = -1;
  ssize_t got = platform::retryInterrupted([&] { return ::read(pidPipe[0], &pid, sizeof pid); });
  ::close(pidPipe[0]);
  int childErr = 0;
  ssize_t failed = platform::retryInterrupted([&] { return ::read(execPipe[0], &childErr, sizeof childErr); });
  ::close(execPipe[0]);
  int raw = 0;
  platform::retryInterrupted([&] { return ::waitpid(mid, &raw, 0); });
  if (got != sizeof pid || pid <= 0) return Error("start " + launch.argv[0] + ": fork failed");
  if (failed > 0) return sysError("start " + launch.argv[0], childErr);
  return pid;
}

std::optional<std::string> getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace tvx::process
