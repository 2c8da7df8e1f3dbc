#include <gtest/gtest.h>

#include <thread>

#include "platform/broken_pipe.h"

int main(int argc, char** argv) {
  // As in the app: a peer that goes away mid-write is an error to handle, not the end of the run.
  tvx::platform::ignoreBrokenPipe();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer starts a thread of its own with the first thread of the program; started
  // here, it is not counted as a thread that a test left behind.
  std::thread([] {}).join();
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
