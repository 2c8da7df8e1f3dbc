#include "platform/fatal_errors.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cxxabi.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include <fmt/format.h>

#include "platform/linux/demangled.h"
#include "platform/linux/safe_stacks.h"

// Signal handlers reach nothing but statics, so the capture's state lives here, set once at
// start-up and read by the handlers.
namespace tvx::platform {
namespace {

constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kFatalCount = sizeof kFatal / sizeof kFatal[0];

std::atomic<int> captureFd{-1};
std::atomic<long> crashingThread{0};
struct sigaction previous[kFatalCount];
std::terminate_handler previousTerminate = nullptr;
bool installed = false;

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV: segmentation violation";
    case SIGBUS:
      return "SIGBUS: bus error";
    case SIGILL:
      return "SIGILL: illegal instruction";
    case SIGFPE:
      return "SIGFPE: arithmetic exception";
    case SIGABRT:
      return "SIGABRT: aborted";
    default:
      return "fatal signal";
  }
}

const char* codeName(int sig, int code) {
  switch (sig) {
    case SIGSEGV:
      if (code == SEGV_MAPERR) return "SEGV_MAPERR";
      if (code == SEGV_ACCERR) return "SEGV_ACCERR";
      break;
    case SIGBUS:
      if (code == BUS_ADRALN) return "BUS_ADRALN";
      if (code == BUS_ADRERR) return "BUS_ADRERR";
      if (code == BUS_OBJERR) return "BUS_OBJERR";
      break;
    case SIGILL:
      if (code == ILL_ILLOPC) return "ILL_ILLOPC";
      if (code == ILL_ILLOPN) return "ILL_ILLOPN";
      if (code == ILL_PRVOPC) return "ILL_PRVOPC";
      break;
    case SIGFPE:
      if (code == FPE_INTDIV) return "FPE_INTDIV";
      if (code == FPE_INTOVF) return "FPE_INTOVF";
      if (code == FPE_FLTDIV) return "FPE_FLTDIV";
      if (code == FPE_FLTINV) return "FPE_FLTINV";
      break;
    default:
      break;
  }
  return nullptr;
}

void describe(stacks::SafeOut& out, int sig, const siginfo_t* info) {
  out.put("fatal error: ");
  out.put(signalName(sig));
  if (info->si_code <= 0) {
    // Sent by a process (kill, raise, abort) rather than raised by an instruction.
    out.put(", sent by process ");
    out.dec(static_cast<unsigned long long>(info->si_pid));
  } else {
    const char* code = codeName(sig, info->si_code);
    out.put(" (");
    if (code != nullptr) {
      out.put(code);
    } else {
      out.put("code ");
      out.dec(static_cast<unsigned long long>(info->si_code));
    }
    out.put(") at address 0x");
    out.hex(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
  }
  out.put("\n");
}

void onFatal(int sig, siginfo_t* info, void* ucv) {
  const long self = stacks::currentThread();
  long expected = 0;
  if (!crashingThread.compare_exchange_strong(expected, self) && expected != self) {
    // Another thread is writing the report and will end the process; it may still ask this
    // thread for its stack meanwhile.
    for (;;) ::pause();
  }
  if (expected != self) {
    stacks::SafeOut out(captureFd.load(), STDERR_FILENO);
    describe(out, sig, info);
    out.put("\n");
    stacks::writeAllStacks(out, static_cast<const ucontext_t*>(ucv), "crashed", {});
  }
  // Die by the same signal: the default action comes back, and either the faulting instruction
  // runs again or the signal, raised now, arrives as soon as the handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  if (info->si_code <= 0 || sig == SIGABRT) ::syscall(SYS_tgkill, ::getpid(), self, sig);
}

void writeBoth(const std::string& text) {
  stacks::SafeOut out(captureFd.load(), STDERR_FILENO);
  out.put(text.data(), text.size());
}

// Not a signal handler: it may allocate. It names the exception, then aborts, and the SIGABRT
// handler adds the stacks, in which the throwing frames are still present.
[[noreturn]] void onTerminate() {
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    std::string line = "fatal error: ";
    if (std::exception_ptr e = std::current_exception()) {
      const std::type_info* type = abi::__cxa_current_exception_type();
      line += "uncaught exception " + (type != nullptr ? demangled(type->name()) : std::string("(unknown type)"));
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        line += ": ";
        line += ex.what();
      } catch (...) {
      }
    } else {
      line += "terminate called without an active exception";
    }
    line += "\n";
    writeBoth(line);
  }
  std::abort();
}

// A stack overflow leaves no stack to run the handler on, so the thread that starts the capture
// (the main thread) gets a stack of its own for it.
void alternateStack() {
  constexpr std::size_t kSize = 256 * 1024;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  void* mem = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kSize;
  if (::sigaltstack(&ss, nullptr) != 0) ::munmap(mem, kSize);
}

}  // namespace

Status captureFatalErrors(int fd) {
  if (fd < 0) return Error("crash capture: no file to write into");
  stacks::prepare();
  captureFd.store(fd);
  if (installed) return {};
  struct sigaction sa {};
  sa.sa_sigaction = onFatal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A second fault while the report is written ends the process at once.
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatal) sigaddset(&sa.sa_mask, sig);
  for (std::size_t i = 0; i < kFatalCount; i++) {
    if (::sigaction(kFatal[i], &sa, &previous[i]) != 0) {
      Error err(fmt::format("crash capture: sigaction: {}", std::strerror(errno)));
      for (std::size_t k = 0; k < i; k++) ::sigaction(kFatal[k], &previous[k], nullptr);
      captureFd.store(-1);
      return err;
    }
  }
  previousTerminate = std::set_terminate(onTerminate);
  alternateStack();
  installed = true;
  return {};
}

void releaseFatalErrors(int fd) {
  int expected = fd;
  if (fd < 0 || !captureFd.compare_exchange_strong(expected, -1) || !installed) return;
  for (std::size_t i = 0; i < kFatalCount; i++) ::sigaction(kFatal[i], &previous[i], nullptr);
  std::set_terminate(previousTerminate);
  installed = false;
}

}  // namespace tvx::platform
