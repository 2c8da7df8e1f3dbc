#include <gtest/gtest.h>

#include "platform/broken_pipe.h"

int main(int argc, char** argv) {
  // As in the app: a peer that goes away mid-write is an error to handle, not the end of the run.
  tvx::platform::ignoreBrokenPipe();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
