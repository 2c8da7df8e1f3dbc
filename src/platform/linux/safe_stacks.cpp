#include "platform/linux/safe_stacks.h"
#include "platform/interrupted.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

// Everything below runs inside signal handlers, so it keeps to system calls, memory copies and
// atomics. The state is static because a handler can reach nothing else; one gathering at a time
// owns it.
namespace tvx::platform::stacks {
namespace {

constexpr int kMaxFrames = 128;
constexpr int kMaxThreads = 2048;
constexpr int kMaxModules = 96;

enum : int { Idle, Asked, Writing, Done };

struct Slot {
  std::atomic<int> state{Idle};
  std::atomic<long> tid{0};
  void* frames[kMaxFrames];
  int count = 0;
};
Slot slot;
// A thread that started answering and never finished leaves the slot unusable for good.
std::atomic<bool> slotLost{false};
std::atomic<long> gatherer{0};

struct Module {
  const link_map* map;
  const unsigned char* start;
  const unsigned char* end;
};
Module modules[kMaxModules];
int moduleCount = 0;
long tids[kMaxThreads];
char exePath[PATH_MAX];
std::once_flag prepared;

long gettidNow() { return static_cast<long>(::syscall(SYS_gettid)); }

long nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void napMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&ts, nullptr);
}

int askSignal() { return SIGRTMIN + 6; }

std::size_t length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') n++;
  return n;
}

// Copies memory that may not be mapped: the kernel answers EFAULT where a plain read would fault.
bool safeCopy(void* dst, const void* src, std::size_t n) {
  iovec local{dst, n};
  iovec remote{const_cast<void*>(src), n};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

// Leaves out the frames above the interrupted instruction: they are the signal handler's own.
int fromInterrupted(void** frames, int n, const ucontext_t* uc) {
  if (uc == nullptr) return 0;
  auto pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
  for (int i = 0; i < n; i++) {
    if (frames[i] == pc) return i;
  }
  return 0;
}

void onAsk(int, siginfo_t* info, void* ucv) {
  int savedErrno = errno;
  // Only our own gatherer asks; anything else sending this signal is ignored.
  if (info->si_code == SI_TKILL && info->si_pid == ::getpid() && slot.tid.load() == gettidNow()) {
    int expected = Asked;
    if (slot.state.compare_exchange_strong(expected, Writing)) {
      int n = ::backtrace(slot.frames, kMaxFrames);
      int skip = fromInterrupted(slot.frames, n, static_cast<const ucontext_t*>(ucv));
      if (skip > 0) std::memmove(slot.frames, slot.frames + skip, sizeof(void*) * static_cast<std::size_t>(n - skip));
      slot.count = n - skip;
      slot.state.store(Done);
    }
  }
  errno = savedErrno;
}

struct Dirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

int listThreads() {
  int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int count = 0;
  alignas(8) char buf[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      auto* d = reinterpret_cast<Dirent64*>(buf + pos);
      long tid = 0;
      bool digits = d->name[0] != '\0';
      for (const char* p = d->name; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
          digits = false;
          break;
        }
        tid = tid * 10 + (*p - '0');
      }
      if (digits && count < kMaxThreads) tids[count++] = tid;
      pos += d->reclen;
    }
  }
  ::close(fd);
  return count;
}

// The thread's name as the system keeps it (15 bytes at most), without the newline.
void threadName(long tid, char* out, std::size_t cap) {
  out[0] = '\0';
  char path[64] = "/proc/self/task/";
  std::size_t len = length(path);
  char digits[24];
  int nd = 0;
  for (unsigned long v = static_cast<unsigned long>(tid); nd == 0 || v > 0; v /= 10)
    digits[nd++] = static_cast<char>('0' + v % 10);
  while (nd > 0) path[len++] = digits[--nd];
  std::memcpy(path + len, "/comm", 6);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::read(fd, out, cap - 1);
  ::close(fd);
  if (n <= 0) return;
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\0')) n--;
  out[n] = '\0';
  for (ssize_t i = 0; i < n; i++) {
    if (out[i] == '"' || static_cast<unsigned char>(out[i]) < 0x20) out[i] = '?';
  }
}

void header(SafeOut& out, long tid, const char* note) {
  char name[32];
  threadName(tid, name, sizeof name);
  out.put("thread ");
  out.dec(static_cast<unsigned long long>(tid));
  out.put(" \"");
  out.put(name);
  out.put("\"");
  if (note != nullptr && *note != '\0') {
    out.put(" (");
    out.put(note);
    out.put(")");
  }
  out.put(":\n");
}

const char* moduleName(const link_map* map) {
  if (map->l_name != nullptr && map->l_name[0] != '\0') return map->l_name;
  return exePath[0] != '\0' ? exePath : "?";
}

void remember(const link_map* map, const dl_find_object& found) {
  for (int i = 0; i < moduleCount; i++) {
    if (modules[i].map == map) return;
  }
  if (moduleCount < kMaxModules) {
    modules[moduleCount++] = {map, static_cast<const unsigned char*>(found.dlfo_map_start),
                              static_cast<const unsigned char*>(found.dlfo_map_end)};
  }
}

// A frame as "#N 0xPC module+0xOFFSET", the offset being the address in the module's own file,
// which is what the names are looked up by later.
void frames(SafeOut& out, void* const* pcs, int n, bool remembering = true) {
  for (int i = 0; i < n && !out.full(); i++) {
    out.put("  #");
    out.dec(static_cast<unsigned long long>(i));
    out.put(" 0x");
    auto pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
    out.hex(pc, 16);
    dl_find_object found{};
    if (::_dl_find_object(pcs[i], &found) == 0 && found.dlfo_link_map != nullptr) {
      const link_map* map = found.dlfo_link_map;
      if (remembering) remember(map, found);
      out.put(" ");
      out.put(moduleName(map));
      out.put("+0x");
      out.hex(pc - map->l_addr, 0);
    } else {
      out.put(" ?");
    }
    out.put("\n");
  }
  if (n == 0) out.put("  (no frames)\n");
}

// The GNU build-id of a loaded module, read from its notes in memory.
int buildId(const Module& m, unsigned char* id, int cap) {
  ElfW(Ehdr) eh{};
  if (!safeCopy(&eh, m.start, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return 0;
  for (int i = 0; i < eh.e_phnum && i < 64; i++) {
    ElfW(Phdr) ph{};
    if (!safeCopy(&ph, m.start + eh.e_phoff + i * sizeof ph, sizeof ph) || ph.p_type != PT_NOTE) continue;
    const unsigned char* note = reinterpret_cast<const unsigned char*>(m.map->l_addr + ph.p_vaddr);
    const unsigned char* end = note + ph.p_filesz;
    while (note + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) nh{};
      if (!safeCopy(&nh, note, sizeof nh)) break;
      const unsigned char* name = note + sizeof nh;
      const unsigned char* desc = name + ((nh.n_namesz + 3) & ~3U);
      char owner[4] = {};
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && safeCopy(owner, name, 4) &&
          std::memcmp(owner, "GNU", 4) == 0 && nh.n_descsz > 0 && static_cast<int>(nh.n_descsz) <= cap) {
        return safeCopy(id, desc, nh.n_descsz) ? static_cast<int>(nh.n_descsz) : 0;
      }
      note = desc + ((nh.n_descsz + 3) & ~3U);
    }
  }
  return 0;
}

void moduleTable(SafeOut& out) {
  if (moduleCount == 0) return;
  out.put("\nmodules:\n");
  for (int i = 0; i < moduleCount && !out.full(); i++) {
    out.put("  ");
    out.put(moduleName(modules[i].map));
    unsigned char id[64];
    int n = buildId(modules[i], id, sizeof id);
    if (n > 0) {
      out.put(" build-id ");
      for (int k = 0; k < n; k++) out.hex(id[k], 2);
    }
    out.put("\n");
  }
}

// Takes the gathering for this thread; a thread that already holds it (a crash inside a dump)
// goes on, since waiting for itself would never end.
bool takeGathering(long self, long limitMs) {
  long until = nowMs() + limitMs;
  for (;;) {
    long expected = 0;
    if (gatherer.compare_exchange_strong(expected, self) || expected == self) return true;
    if (nowMs() >= until) return false;
    napMs(1);
  }
}

// Asks one thread for its stack; false when the slot can no longer be used.
bool askOne(SafeOut& out, long tid, long waitMs) {
  slot.count = 0;
  slot.tid.store(tid);
  slot.state.store(Asked);
  if (::syscall(SYS_tgkill, ::getpid(), tid, askSignal()) != 0) {
    // The thread ended meanwhile.
    slot.state.store(Idle);
    return true;
  }
  long until = nowMs() + waitMs;
  while (slot.state.load() != Done && nowMs() < until) napMs(1);
  int expected = Asked;
  if (slot.state.load() != Done && slot.state.compare_exchange_strong(expected, Idle)) {
    header(out, tid, nullptr);
    out.put("  (no answer within ");
    out.dec(static_cast<unsigned long long>(waitMs));
    out.put("ms)\n");
    return true;
  }
  // It has begun writing its frames: a moment more, then give the slot up.
  until = nowMs() + 1000;
  while (slot.state.load() != Done && nowMs() < until) napMs(1);
  if (slot.state.load() != Done) {
    slotLost.store(true);
    header(out, tid, nullptr);
    out.put("  (stopped while answering)\n");
    return false;
  }
  void* pcs[kMaxFrames];
  int n = slot.count;
  std::memcpy(pcs, slot.frames, sizeof(void*) * static_cast<std::size_t>(n));
  slot.tid.store(0);
  slot.state.store(Idle);
  header(out, tid, nullptr);
  frames(out, pcs, n);
  return true;
}

}  // namespace

void SafeOut::put(const char* s, std::size_t n) {
  if (buf_ != nullptr) {
    std::size_t room = cap_ - used_;
    if (n > room) n = room;
    std::memcpy(buf_ + used_, s, n);
    used_ += n;
    return;
  }
  for (int fd : fds_) {
    if (fd < 0) continue;
    const char* p = s;
    std::size_t left = n;
    while (left > 0) {
      ssize_t w = platform::retryInterrupted([&] { return ::write(fd, p, left); });
      if (w <= 0) break;
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  used_ += n;
}

void SafeOut::put(const char* s) { put(s, length(s)); }

void SafeOut::dec(unsigned long long v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  char text[24];
  for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
  put(text, static_cast<std::size_t>(n));
}

void SafeOut::hex(unsigned long long v, int width) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[20];
  int n = 0;
  do {
    digits[n++] = kHex[v & 15U];
    v >>= 4;
  } while (v > 0);
  while (n < width && n < 16) digits[n++] = '0';
  char text[20];
  for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
  put(text, static_cast<std::size_t>(n));
}

void prepare() {
  std::call_once(prepared, [] {
    // The first backtrace loads the unwinder, which a signal handler must not do.
    void* warm[2];
    (void)::backtrace(warm, 2);
    ssize_t n = ::readlink("/proc/self/exe", exePath, sizeof exePath - 1);
    exePath[n > 0 ? n : 0] = '\0';
    struct sigaction sa {};
    sa.sa_sigaction = onAsk;
    // Restarting keeps most interrupted system calls of the asked thread going unharmed.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(askSignal(), &sa, nullptr);
  });
}

long currentThread() { return gettidNow(); }

void writeAllStacks(SafeOut& out, const ucontext_t* uc, const char* note, GatherLimits limits) {
  const long self = gettidNow();
  const long started = nowMs();
  void* pcs[kMaxFrames];
  int n = ::backtrace(pcs, kMaxFrames);
  // Without a signal's context the first frame is this function itself.
  int skip = uc != nullptr ? fromInterrupted(pcs, n, uc) : (n > 0 ? 1 : 0);
  if (!takeGathering(self, limits.overallMs)) {
    header(out, self, note);
    frames(out, pcs + skip, n - skip, false);
    out.put("\n(the other threads were not asked: another dump did not end in time)\n");
    return;
  }
  moduleCount = 0;
  header(out, self, note);
  frames(out, pcs + skip, n - skip);
  if (!slotLost.load()) {
    int count = listThreads();
    for (int i = 0; i < count && !out.full(); i++) {
      if (tids[i] == self) continue;
      long left = limits.overallMs - (nowMs() - started);
      if (left <= 0) {
        out.put("\n(");
        out.dec(static_cast<unsigned long long>(count - i));
        out.put(" more threads not asked: time limit)\n");
        break;
      }
      out.put("\n");
      if (!askOne(out, tids[i], left < limits.perThreadMs ? left : limits.perThreadMs)) break;
    }
  }
  moduleTable(out);
  gatherer.store(0);
}

}  // namespace tvx::platform::stacks
