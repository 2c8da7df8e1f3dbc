// sdl-freerdp-x86_64 of the bundle on Linux: takes the app's arguments on standard input,
// runs Debian's xfreerdp 2.11 with them, hands it the password on its standard input, keeps
// its log flowing line by line, and ends the way the client ended.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/per_pc_names.h"
#include "platform/interrupted.h"
#include "platform/linux/freerdp_adapter/client_args.h"
#include "platform/linux/freerdp_adapter/connection_watch.h"
#include "platform/linux/freerdp_adapter/sound_devices.h"
#include "platform/paths.h"

namespace {

using namespace tvx::rdpclient;
using Clock = std::chrono::steady_clock;

constexpr const char* self = "sdl-freerdp-x86_64";
// The size is checked after each append, so the text can run over this by at most one read buffer.
constexpr std::size_t maxInput = 1 << 20;
// An unfinished line that grows past this is logged as it stands, with a line feed added, so
// output without line feeds cannot pile up in memory.
constexpr std::size_t maxLine = 64 * 1024;

// Loops because write may take only part of the text; it serves both the log and the client's
// password pipe.
void writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = tvx::platform::retryInterrupted([&] { return ::write(fd, s.data() + done, s.size() - done); });
    if (n <= 0) return;  // a closed log must not stop the session
    done += static_cast<std::size_t>(n);
  }
}

void say(const std::string& text) { writeAll(1, std::string(self) + ": " + text + "\n"); }

// An empty variable counts as unset. A name without a slash is looked up in PATH by the exec calls
// that use it.
std::string client() {
  const char* over = std::getenv("TAVRIX_XFREERDP");
  return over && *over ? over : "xfreerdp";
}

std::string readInput() {
  std::string in;
  char buf[4096];
  for (;;) {
    ssize_t n = tvx::platform::retryInterrupted([&] { return ::read(0, buf, sizeof buf); });
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    if (in.size() > maxInput) break;
  }
  return in;
}

int version() {
  std::string cmd = client() + " /version";
  std::printf("%s (TavrixLink's adapter over xfreerdp)\n", self);
  // A successful exec replaces this process along with its stdio buffer, so an unflushed line
  // would be lost.
  std::fflush(stdout);
  execlp(client().c_str(), client().c_str(), "/version", static_cast<char*>(nullptr));
  std::fprintf(stderr, "%s: cannot start %s: %s\n", self, cmd.c_str(), std::strerror(errno));
  return 127;
}

// Repeats the client's end as this process's own: a client killed by a signal makes the adapter
// die of the same signal, so the caller's wait status shows a signal and not an exit code.
[[noreturn]] void endLike(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // Death by a signal flushes no stdio buffers, so it is done by hand.
    std::fflush(nullptr);
    ::signal(sig, SIG_DFL);
    // main blocks SIGTERM and others; a blocked signal would only stay pending and the kill would
    // not end the process.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    ::kill(::getpid(), sig);
  }
  // Also reached when the signal sent above did not end the process; the status is then 1.
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> given(argv + 1, argv + argc);
  if (given.size() == 1 && given[0] == "/version") return version();
  std::vector<std::string> lines;
  if (given.size() == 1 && given[0] == "/args-from:stdin") {
    lines = argumentLines(readInput());
  } else {
    lines = given;
  }

  std::optional<double> zoom;
  if (const char* z = std::getenv("TAVRIX_DISP_ZOOM"); z && *z) {
    char* end = nullptr;
    double v = std::strtod(z, &end);
    // "1.5" sets the zoom to 1.5, while "abc", "0" and "-1" leave it unset.
    if (end != z && v > 0) zoom = v;
  }
  const char* noProbe = std::getenv("TAVRIX_NO_PROBE");
  auto call = translateArgs(lines, zoom, noProbe && std::string(noProbe) == "1");
  if (!call) {
    say(call.error().text());
    return 128;
  }

  // Matches by prefix, so an argument with options after the name counts too. The probe can take
  // about two seconds, so it runs only when sound is asked for.
  const bool asksSound = std::any_of(call->args.begin(), call->args.end(), [](const std::string& a) {
    return a.rfind("/sound", 0) == 0 || a.rfind("/microphone", 0) == 0;
  });
  if (asksSound) {
    SoundDevices devices = probeSoundDevices();
    if (auto line = leaveOutSound(call->args, devices.output, devices.input)) say(*line);
  }

  // Run from a PC's own app, the window carries that app's class, so the desktop shell shows
  // it under the PC's entry and icon.
  if (std::string pc = tvx::pcFromBundle(tvx::executablePath()); tvx::isPCName(pc)) {
    call->args.push_back("/wm-class:" + tvx::desktopWindowClass(pc));
  }

  std::string filter = stateLogFilter;
  // The caller's filter is kept and ours is appended, because ConnectionWatch depends on the
  // connection state lines it turns on.
  if (const char* f = std::getenv("WLOG_FILTER"); f && *f) filter = std::string(f) + "," + filter;

  // A terminal for the client's output, so its log is line-buffered instead of held back.
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    say(std::string("openpty: ") + std::strerror(errno));
    return 128;
  }
  // Raw mode keeps the terminal from turning each line feed into a carriage return and line feed.
  // It is set before the fork, so it covers the client's first output.
  termios raw{};
  if (::tcgetattr(slave, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  int input[2];
  // With close-on-exec the client does not inherit the write end of its own input, which would
  // keep it from ever seeing end of file; dup2 clears the flag on descriptor 0.
  if (::pipe2(input, O_CLOEXEC) != 0) {
    say(std::string("pipe: ") + std::strerror(errno));
    return 128;
  }

  sigset_t handled;
  sigemptyset(&handled);
  // A signalfd delivers only blocked signals. Blocking them before the fork means that one
  // arriving early waits there instead of ending the adapter. SIGCHLD is included to wake the
  // poll.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD}) sigaddset(&handled, s);
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  int sigfd = ::signalfd(-1, &handled, SFD_CLOEXEC);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> argvText{client()};
  argvText.insert(argvText.end(), call->args.begin(), call->args.end());
  std::vector<char*> cargv;
  for (auto& a : argvText) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  const pid_t adapter = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    say(std::string("fork: ") + std::strerror(errno));
    return 128;
  }
  if (pid == 0) {
    // The client goes with us even when we are killed outright (the guard's SIGKILL), so it
    // never lingers on the user's screen without its app.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the adapter died before prctl took effect, no death signal would come; a changed parent
    // shows that case.
    if (::getppid() != adapter) std::_Exit(128);
    // The signal mask survives exec, so without this the client would start with SIGTERM blocked
    // and forwarded signals would not reach it.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(input[0], 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    ::close(slave);
    ::setenv("WLOG_FILTER", filter.c_str(), 1);
    ::execvp(cargv[0], cargv.data());
    // Standard error is the terminal by now, so this message passes through the parent's log loop
    // like the client's own lines.
    std::fprintf(stderr, "%s: cannot start %s: %s\n", self, cargv[0], std::strerror(errno));
    std::_Exit(127);
  }
  ::close(slave);
  ::close(input[0]);
  if (call->password) {
    std::string line = *call->password + "\n";
    writeAll(input[1], line);
    // A plain memset of memory that is not read again may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(line.data(), line.size());
    explicit_bzero(call->password->data(), call->password->size());
  }
  ::close(input[1]);

  ConnectionWatch watch;
  const auto started = Clock::now();
  // A little beyond the client's own limit, which does not end a server that never answers.
  const auto deadline = started + std::chrono::milliseconds(call->timeoutMs) + std::chrono::seconds(1);
  bool timedOut = false;
  Clock::time_point killAt{};
  // Output received but not yet logged, normally the start of a line whose line feed has not
  // arrived.
  std::string pending;
  bool open = true;
  int status = 0;
  bool reaped = false;

  // Logs each complete line through the watch and keeps the rest: "a\r\nb" logs "a" and leaves "b"
  // for the next read, unless `all` is set.
  auto flushLines = [&](bool all) {
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = pending.find('\n', start);
      if (nl == std::string::npos) break;
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      writeAll(1, watch.onLine(line) + "\n");
      start = nl + 1;
    }
    pending.erase(0, start);
    if ((all && !pending.empty()) || pending.size() > maxLine) {
      writeAll(1, watch.onLine(pending) + "\n");
      pending.clear();
    }
  };

  // Ends only when the terminal is drained and the client is reaped, so neither its last lines nor
  // its status is lost.
  while (open || !reaped) {
    int waitMs = -1;
    auto now = Clock::now();
    if (call->timeoutMs > 0 && !watch.active() && !timedOut) {
      // With a timeout of 15000 the deadline is 16 s after the start, so 10 s in this waits 6000
      // ms. It is held at 0 because poll takes a negative wait as endless.
      waitMs = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
    }
    // The client may stay silent after SIGTERM, so the loop wakes by itself to notice killAt.
    if (timedOut && !reaped) waitMs = 200;
    // poll skips a negative descriptor, which drops the terminal once it is closed.
    pollfd fds[2] = {{open ? master : -1, POLLIN, 0}, {sigfd, POLLIN, 0}};
    int n = ::poll(fds, 2, waitMs);
    if (n < 0 && errno != EINTR) break;
    if (open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[65536];
      ssize_t got = ::read(master, buf, sizeof buf);
      if (got > 0) {
        pending.append(buf, static_cast<std::size_t>(got));
        flushLines(false);
      } else if (got == 0 || errno != EINTR) {
        flushLines(true);
        open = false;
      }
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo si{};
      // Other signals are passed on to the client and the loop keeps running until it ends. This
      // comes before waitpid, so the number still belongs to the client.
      if (::read(sigfd, &si, sizeof si) == sizeof si && si.ssi_signo != SIGCHLD) {
        ::kill(pid, static_cast<int>(si.ssi_signo));
      }
    }
    if (!reaped) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        // A process the client started may still hold the terminal, so the last read must not
        // block waiting for its end.
        reaped = true;
        // Whatever the client wrote last is still in the terminal.
        int flags = ::fcntl(master, F_GETFL);
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char buf[65536];
        ssize_t got;
        while (open && (got = ::read(master, buf, sizeof buf)) > 0) pending.append(buf, static_cast<std::size_t>(got));
        flushLines(true);
        open = false;
      }
    }
    now = Clock::now();
    // Applies only until the connection becomes active. The client gets SIGTERM first and SIGKILL
    // if it is still there two seconds later.
    if (!timedOut && call->timeoutMs > 0 && !watch.active() && now >= deadline && !reaped) {
      timedOut = true;
      say("ERRCONNECT_CONNECT_TRANSPORT_FAILED: the desktop did not come up within " +
          std::to_string(call->timeoutMs) + " ms (state " + watch.state() + "): closing the connection");
      ::kill(pid, SIGTERM);
      killAt = now + std::chrono::seconds(2);
    }
    if (timedOut && !reaped && now >= killAt) ::kill(pid, SIGKILL);
  }
  // Reached when poll itself failed and left the loop early.
  if (!reaped) {
    tvx::platform::retryInterrupted([&] { return ::waitpid(pid, &status, 0); });
  }
  // Checked first, since the client's status now only reflects having been told to stop.
  if (timedOut) return exitTransportFailed;
  if (WIFEXITED(status)) return watch.exitCode(WEXITSTATUS(status));
  endLike(status);
}
