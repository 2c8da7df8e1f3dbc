// A process that starts the app's crash capture and then dies the way it is told, for the tests
// of the capture: crash_child SUPPORT_DIR segv-thread|abort|exception|exception-thread|released-segv|exit.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "linkcrash/capture.h"

namespace {

// Parked for the whole run, so its frames must show in the dump of the other threads.
[[gnu::noinline]] void parkedHelperThread() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Blocks every signal, like a library's worker, so it cannot answer and must not hold up the dump.
[[gnu::noinline]] void deafHelperThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

[[gnu::noinline]] void dieBySegvOnSecondThread() {
  // Read through a volatile, so the compiler cannot see the bad address and drop the store.
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 42;
}

[[gnu::noinline]] void callAbort() { std::abort(); }

[[gnu::noinline]] void throwUncaught() { throw std::runtime_error("the disk is on fire"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crash_child SUPPORT_DIR MODE\n");
    return 2;
  }
  tvx::linkcrash::Capture capture;
  if (auto st = capture.start(argv[1]); !st) {
    std::fprintf(stderr, "crash capture: %s\n", st.error().text().c_str());
    return 3;
  }
  std::thread(parkedHelperThread).detach();
  std::thread(deafHelperThread).detach();
  // Both helpers are running before anything dies.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string mode = argv[2];
  if (mode == "segv-thread") {
    std::thread(dieBySegvOnSecondThread).join();
  } else if (mode == "abort") {
    callAbort();
  } else if (mode == "exception") {
    throwUncaught();
  } else if (mode == "exception-thread") {
    std::thread(throwUncaught).join();
  } else if (mode == "released-segv") {
    capture.Release();
    dieBySegvOnSecondThread();
  } else if (mode == "exit") {
    return 0;
  }
  return 1;
}
