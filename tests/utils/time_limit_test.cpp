// The run's time limit across the runs of one process (the service): a
// limit that passed, or was expired by a stop, is cleared for the next run.

#include "utils/time_limit.h"

#include <gtest/gtest.h>

#include <chrono>

#include "utils/errors.h"

namespace {

TEST(TimeLimit, ResetClearsALimitThatPassedForTheNextRun) {
  int interrupted = 0;
  {
    const time_limit::Watch watch([&] { ++interrupted; });
    time_limit::set(std::chrono::seconds(0));
    EXPECT_TRUE(time_limit::reached());
    EXPECT_THROW(time_limit::check(), TimeLimitReached);
    time_limit::expire();
    EXPECT_EQ(interrupted, 1);
  }
  time_limit::reset();
  EXPECT_FALSE(time_limit::reached());
  EXPECT_FALSE(time_limit::expired());
  EXPECT_FALSE(time_limit::deadline());
  EXPECT_NO_THROW(time_limit::check());
  EXPECT_EQ(time_limit::login_seconds(30), 30u);

  // A run after the reset is bounded by its own limit alone.
  {
    const time_limit::Watcher watcher(60);
    EXPECT_FALSE(time_limit::reached());
    EXPECT_TRUE(time_limit::deadline());
  }
  time_limit::reset();
}

}  // namespace
