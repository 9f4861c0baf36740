#include "history/forecast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "history/dates.h"

namespace {

using history::Seconds;
using history::SeriesPoint;

constexpr double kGB = 1024.0 * 1024 * 1024;

Seconds at_day(double day) {
  return Seconds(std::chrono::seconds(1'800'000'000 + static_cast<int64_t>(day * 86400)));
}

std::vector<SeriesPoint> series(const std::vector<std::pair<double, double>>& day_and_bytes) {
  std::vector<SeriesPoint> points;
  for (const auto& [day, bytes] : day_and_bytes) points.push_back({at_day(day), bytes, 0.1});
  return points;
}

TEST(SizeTrend, LeastSquaresSlopePerDay) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    std::optional<double> bytes_per_day;
  };
  const std::vector<Case> cases = {
      {"flat", {{0, 5e9}, {1, 5e9}, {2, 5e9}}, 0.0},
      {"growing", {{0, 1e9}, {1, 2e9}, {2, 3e9}, {3, 4e9}}, 1e9},
      {"shrinking", {{0, 9e9}, {2, 7e9}, {4, 5e9}}, -1e9},
      // Noise around a line: the fit, not the end points (ends give 1.0e9).
      {"noisy", {{0, 1e9}, {1, 3e9}, {2, 2e9}, {3, 4e9}}, 0.8e9},
      // Uneven spacing weighs the days, not the runs.
      {"uneven", {{0, 0}, {0.5, 0.5e9}, {10, 10e9}}, 1e9},
      {"too few runs", {{0, 1e9}, {30, 9e9}}, std::nullopt},
      {"span under a day", {{0, 1e9}, {0.4, 2e9}, {0.9, 3e9}}, std::nullopt},
      {"no runs", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto trend = history::size_trend(series(c.points));
    ASSERT_EQ(trend.has_value(), c.bytes_per_day.has_value()) << c.name;
    if (!trend) continue;
    EXPECT_NEAR(trend->bytes_per_day, *c.bytes_per_day, 1.0) << c.name;
    EXPECT_EQ(trend->last_at, at_day(c.points.back().first)) << c.name;
  }
}

TEST(SizeTrend, PointsThatAreNotFiniteNumbersAreLeftOut) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Three finite points on a line of 1e9 a day; the others count for nothing.
  const auto trend =
      history::size_trend(series({{0, 1e9}, {1, nan}, {2, 3e9}, {3, inf}, {4, 5e9}}));
  ASSERT_TRUE(trend);
  EXPECT_NEAR(trend->bytes_per_day, 1e9, 1.0);
  EXPECT_EQ(trend->last_at, at_day(4));
  // Two finite points are too few.
  EXPECT_FALSE(history::size_trend(series({{0, 1e9}, {1, nan}, {2, 3e9}, {3, -inf}})));
  // Sizes near the largest double overflow the fit: no trend rather than
  // an infinite one.
  const double huge = std::numeric_limits<double>::max();
  EXPECT_FALSE(history::size_trend(series({{0, -huge}, {1, huge}, {2, huge}})));
}

TEST(TabletsCrossing, DateAndProjectedSize) {
  const history::TabletLimits limits{10 * kGB, 1 * kGB, 90};
  const Seconds now = at_day(100);
  struct Case {
    const char* name;
    double bytes_per_day;
    double size;
    int64_t buckets;
    std::optional<double> days;  // absent: no crossing
  };
  const std::vector<Case> cases = {
      // 8 GB in 1 bucket, 0.1 GB a day: 10 GB after 20 days.
      {"crosses", 0.1 * kGB, 8 * kGB, 1, 20.0},
      // 4 buckets of 9 GB reach 40 GB after 4 / 0.5 = 8 days.
      {"several buckets", 0.5 * kGB, 36 * kGB, 4, 8.0},
      // Exactly at the horizon still counts.
      {"at the horizon", 0.1 * kGB, 1 * kGB, 1, 90.0},
      {"after the horizon", 0.1 * kGB, 0.9 * kGB, 1, std::nullopt},
      {"flat", 0, 9 * kGB, 1, std::nullopt},
      {"shrinking", -1 * kGB, 9 * kGB, 1, std::nullopt},
      {"already past the maximum", 1 * kGB, 11 * kGB, 1, std::nullopt},
      {"no buckets", 1 * kGB, 1 * kGB, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto crossing =
        history::tablets_crossing({c.bytes_per_day, now}, c.size, c.buckets, now, limits);
    ASSERT_EQ(crossing.has_value(), c.days.has_value());
    if (!crossing) continue;
    EXPECT_NEAR(crossing->days_from_now, *c.days, 1e-9);
    EXPECT_EQ(crossing->date, now + std::chrono::seconds(static_cast<int64_t>(*c.days * 86400)));
    EXPECT_DOUBLE_EQ(crossing->projected_bytes, c.size + c.bytes_per_day * limits.horizon_days);
  }
}

// No figure, however odd, reaches a conversion to an integer or a date
// outside the years a date is printed in.
TEST(TabletsCrossing, FiguresThatAreNotFiniteOrOutOfRangeGiveNoCrossing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double huge = std::numeric_limits<double>::max();
  const history::TabletLimits limits{10 * kGB, 1 * kGB, 90};
  struct Case {
    const char* name;
    double bytes_per_day;
    double size;
    history::TabletLimits limits;
    Seconds now;
  };
  const Seconds last_day = history::kLatestDate - std::chrono::days(1);
  const std::vector<Case> cases = {
      {"rate not a number", nan, 1 * kGB, limits, at_day(0)},
      {"infinite rate", inf, 1 * kGB, limits, at_day(0)},
      {"size not a number", 1 * kGB, nan, limits, at_day(0)},
      {"negative size", 1 * kGB, -1 * kGB, limits, at_day(0)},
      {"infinite maximum", 1 * kGB, 1 * kGB, {inf, 1 * kGB, 90}, at_day(0)},
      {"infinite horizon", 1e-300, 1 * kGB, {10 * kGB, 1 * kGB, inf}, at_day(0)},
      // The days to the crossing overflow: a rate too small to pass.
      {"rate too small for a number of days",
       1e-320,
       1 * kGB,
       {10 * kGB, 1 * kGB, 1e300},
       at_day(0)},
      // The projection at the horizon's end overflows.
      {"projection overflows", huge, 1 * kGB, {huge, 1 * kGB, 1e300}, at_day(0)},
      // A day before the last date the reports print, crossing in five days.
      {"date after the last printable date", 0.2 * kGB, 9 * kGB, limits, last_day},
      {"run before 1970", 1 * kGB, 1 * kGB, limits, Seconds(std::chrono::seconds(-86400))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(history::tablets_crossing({c.bytes_per_day, c.now}, c.size, 1, c.now, c.limits));
  }
  // The latest date a crossing may have is the last date the reports print.
  const auto last = history::tablets_crossing({1 * kGB, last_day}, 9 * kGB, 1, last_day, limits);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->date, history::kLatestDate);
}

// Only a partition that still grows is forecast: one that filled and then
// stayed as it is (a daily partition, its day over) never is, however fast
// it filled.
TEST(PartitionForecast, OnlyAPartitionThatStillGrowsIsForecast) {
  const history::TabletLimits limits{10 * kGB, 1 * kGB, 90};
  struct Case {
    const char* name;
    // Days and sizes, this run (day 10) last.
    std::vector<std::pair<double, double>> sizes;
    int64_t buckets;
    std::optional<double> days;  // absent: no forecast
  };
  const std::vector<Case> cases = {
      // 1 GB a day into 2 buckets: 20 GB, so 10 GB tablets, in 20 - 12 days.
      {"growing", {{8, 10 * kGB}, {9, 11 * kGB}, {10, 12 * kGB}}, 2, 8.0},
      // Filled at noon of its day, full the next, unchanged since: the line
      // through its points rises, but it no longer grows.
      {"daily partition, full", {{8, 6 * kGB}, {9, 12 * kGB}, {10, 12 * kGB}}, 4, std::nullopt},
      {"grew, then shrank", {{8, 10 * kGB}, {9, 14 * kGB}, {10, 13 * kGB}}, 2, std::nullopt},
      {"too few runs", {{9, 11 * kGB}, {10, 12 * kGB}}, 2, std::nullopt},
      {"runs within a day", {{9.5, 10 * kGB}, {9.8, 11 * kGB}, {10, 12 * kGB}}, 2, std::nullopt},
      // A size that was not a number is skipped: the growth is measured
      // against the size before it.
      {"growing past a missing size",
       {{7, 9 * kGB}, {8, 10 * kGB}, {9, std::numeric_limits<double>::quiet_NaN()}, {10, 12 * kGB}},
       2,
       8.0},
      // The line rises (a dip and a recovery), the partition grew since the
      // last run; passes 10 GB tablets only after the horizon.
      {"growing slowly", {{0, 1 * kGB}, {5, 1.1 * kGB}, {10, 1.2 * kGB}}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto forecast =
        history::partition_forecast(series(c.sizes), c.buckets, at_day(10), limits);
    ASSERT_EQ(forecast.has_value(), c.days.has_value());
    if (!forecast) continue;
    EXPECT_NEAR(forecast->crossing.days_from_now, *c.days, 1e-6);
    EXPECT_NEAR(forecast->trend.bytes_per_day, 1 * kGB, 1.0);
  }
}

TEST(PartitionForecast, GrowthIsALargerFiniteSizeThanRecorded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(history::grew_since(1.0, 2.0));
  EXPECT_FALSE(history::grew_since(2.0, 2.0));
  EXPECT_FALSE(history::grew_since(3.0, 2.0));
  EXPECT_FALSE(history::grew_since(std::nullopt, 2.0));
  EXPECT_FALSE(history::grew_since(nan, 2.0));
  EXPECT_FALSE(history::grew_since(1.0, nan));
  EXPECT_FALSE(history::grew_since(1.0, std::numeric_limits<double>::infinity()));
}

}  // namespace
