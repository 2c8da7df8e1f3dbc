#pragma once
// Gathering the stack of every thread with async-signal-safe calls only (no allocation, no
// locks, no stdio), so a fatal-signal handler can use it as well as an ordinary thread.
#include <ucontext.h>

#include <cstddef>

namespace tvx::platform::stacks {

// Where the text goes: up to two descriptors, or a buffer that takes what fits.
class SafeOut {
 public:
  SafeOut(int fd1, int fd2) : fds_{fd1, fd2} {}
  SafeOut(char* buf, std::size_t cap) : buf_(buf), cap_(cap) {}
  void put(const char* s, std::size_t n);
  void put(const char* s);
  void dec(unsigned long long v);
  void hex(unsigned long long v, int digits);
  std::size_t used() const { return used_; }
  bool full() const { return buf_ != nullptr && used_ >= cap_; }

 private:
  int fds_[2] = {-1, -1};
  char* buf_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t used_ = 0;
};

struct GatherLimits {
  long perThreadMs = 500;
  long overallMs = 5000;
};

// Gets ready what cannot be had safely later: the unwinder loaded, this program's path, the
// handler by which other threads answer. Called before any gathering; calling it again is harmless.
void prepare();

// The calling thread's stack (from `uc` when a signal interrupted it, so the handler's own frames
// are left out), headed with `note`, then every other thread's, then the table of modules that
// the frames name. Only one gathering runs at a time; another waits for it within the limits.
void writeAllStacks(SafeOut& out, const ucontext_t* uc, const char* note, GatherLimits limits);

// The gathering thread's id, for headers written around the stacks.
long currentThread();

}  // namespace tvx::platform::stacks
