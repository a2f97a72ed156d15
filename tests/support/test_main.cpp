// The tests' entry point. Background tasks a test started may still be running when the last test ends
// (a report's answer being filed, say); the runtime's threads are joined before the process's statics are
// destroyed under them.
#include <gtest/gtest.h>

#include "app/runtime.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  vl::Runtime::get().shutdown();
  return rc;
}
