#include "platform/run_flag.h"

#include <gtest/gtest.h>

// A stop is requested only once the flag, installed, has been cleared: a process that never
// installed it is stopped by nothing through it.
TEST(RunFlag, SetByInstallClearedOnRequest) {
  EXPECT_FALSE(run_flag_is_set());
  run_flag_clear();
  EXPECT_FALSE(run_flag_stop_requested());
  run_flag_install();
  EXPECT_TRUE(run_flag_is_set());
  EXPECT_FALSE(run_flag_stop_requested());
  run_flag_clear();
  EXPECT_FALSE(run_flag_is_set());
  EXPECT_TRUE(run_flag_stop_requested());
  run_flag_install();
  EXPECT_TRUE(run_flag_is_set());
  EXPECT_FALSE(run_flag_stop_requested());
}
