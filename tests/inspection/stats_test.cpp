#include "inspection/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Round2, NearestOnTheExactBinaryValueWithHalvesToEven) {
  struct Case {
    double value;
    double expected;
  };
  const std::vector<Case> cases = {
      {2.675, 2.67},  // stored just below the half
      {0.125, 0.12},  // exact half, even neighbour below
      {0.375, 0.38},  // exact half, even neighbour above
      {0.135, 0.14},  // stored just above the half
      {1.005, 1.0},   // stored just below the half
      {2.5, 2.5},
      {0.0, 0.0},
      {0.004, 0.0},
      {0.005, 0.01},  // 0.005 is stored above the half
      {1234567.891, 1234567.89},
      {-2.675, -2.67},
      {1e20, 1e20},
      {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(stats::round2(c.value), c.expected) << c.value;
}

TEST(Round2, NonFiniteValuesPassThrough) {
  EXPECT_TRUE(std::isnan(stats::round2(kNaN)));
  EXPECT_EQ(stats::round2(kInf), kInf);
  EXPECT_EQ(stats::round2(-kInf), -kInf);
}

TEST(Stats, MeanIsSumOverCount) {
  EXPECT_EQ(stats::mean({1, 2, 3, 4}), 2.5);
  EXPECT_EQ(stats::mean({7}), 7.0);
  EXPECT_TRUE(std::isnan(stats::mean({})));
}

TEST(Stats, SampleSpreadDividesByCountLessOne) {
  EXPECT_DOUBLE_EQ(stats::sample_variance({1, 2, 3, 4}), 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(stats::sample_stddev({2, 4, 4, 4, 5, 5, 7, 9}), std::sqrt(32.0 / 7.0));
  EXPECT_EQ(stats::sample_stddev({5, 5, 5}), 0.0);
  EXPECT_TRUE(std::isnan(stats::sample_variance({3})));
  EXPECT_TRUE(std::isnan(stats::sample_stddev({3})));
  EXPECT_TRUE(std::isnan(stats::sample_stddev({})));
}

TEST(Stats, SpreadOfLargeEqualSizesIsExactlyZero) {
  // Deviations are taken from the mean, so equal sizes never leave a residue.
  const std::vector<double> sizes(1000, 123456789.0 * 1048576.0);
  EXPECT_EQ(stats::sample_stddev(sizes), 0.0);
}

}  // namespace
