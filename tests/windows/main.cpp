/*
 * Runs every test between starting and finalizing the logging unit, which sees the arguments gtest
 * leaves.
 */
#include <gtest/gtest.h>

#include "shared/uKwLogging.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tavrio::InitLoggingUnit(argc, argv);
  int rc = RUN_ALL_TESTS();
  tavrio::FinalizeLoggingUnit();
  return rc;
}
