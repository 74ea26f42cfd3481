#include <gtest/gtest.h>

#include "shared/uKwLogging.h"

// libzip converts file times with localtime() on the calling thread while the log's writer
// thread reads the local time under the platform's zone lock. glibc serialises its zone
// state with a lock of its own, which ThreadSanitizer cannot see (libc is not
// instrumented), so it reports the two as a race inside tzset. Only that report is silenced.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tavrio::InitLoggingUnit(argc, argv);
  const int rc = RUN_ALL_TESTS();
  tavrio::FinalizeLoggingUnit();
  return rc;
}
