#include "inspection/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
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

// Against the C library's own "%.2f" read back, over every magnitude the
// quick way covers and beyond it, and next to the halves.
TEST(Round2, AgreesWithPrintfReadBack) {
  const auto by_text = [](double value) {
    char text[512];
    std::snprintf(text, sizeof text, "%.2f", value);
    return std::strtod(text, nullptr);
  };
  std::mt19937_64 random(20261215);
  std::vector<double> values = {-0.0,  0.001, 0.0049999,        0.005, -0.005, 0.015,
                                0.025, 1e12,  999999999999.995, 1e-300};
  for (int i = 0; i < 20000; ++i) {
    const double magnitude = std::pow(10.0, std::uniform_real_distribution<>(-4, 14)(random));
    values.push_back(i % 2 ? magnitude : -magnitude);
    // A half hundredth and its neighbours.
    const double half = (static_cast<double>(random() % 100000000) + 0.5) / 100;
    values.push_back(half);
    values.push_back(std::nextafter(half, 0.0));
    values.push_back(std::nextafter(half, 1e300));
  }
  for (double value : values) {
    const double expected = by_text(value);
    const double rounded = stats::round2(value);
    ASSERT_EQ(rounded, expected) << value;
    ASSERT_EQ(std::signbit(rounded), std::signbit(expected)) << value;
  }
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
