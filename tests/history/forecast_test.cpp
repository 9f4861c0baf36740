#include "history/forecast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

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

TEST(TabletsCrossing, DateAndBucketsForNewPartitions) {
  const history::TabletLimits limits{10 * kGB, 1 * kGB, 90};
  const Seconds now = at_day(100);
  struct Case {
    const char* name;
    double bytes_per_day;
    history::PartitionFigures newest;
    std::optional<double> days;  // absent: no finding
    int64_t buckets = 0;
  };
  const std::vector<Case> cases = {
      // 8 GB in 1 bucket, 0.1 GB a day: 10 GB after 20 days; at the horizon
      // 8 + 9 = 17 GB, so 17 buckets of 1 GB.
      {"crosses", 0.1 * kGB, {"p9", 3, 8 * kGB, 1}, 20.0, 17},
      // 4 buckets of 9 GB reach 40 GB after 4 / 0.5 = 8 days; 36 + 45 = 81 GB.
      {"several buckets", 0.5 * kGB, {"p9", 3, 36 * kGB, 4}, 8.0, 81},
      // Exactly at the horizon still counts.
      {"at the horizon", 0.1 * kGB, {"p9", 3, 1 * kGB, 1}, 90.0, 10},
      {"after the horizon", 0.1 * kGB, {"p9", 3, 0.9 * kGB, 1}, std::nullopt},
      {"flat", 0, {"p9", 3, 9 * kGB, 1}, std::nullopt},
      {"shrinking", -1 * kGB, {"p9", 3, 9 * kGB, 1}, std::nullopt},
      {"already past the maximum", 1 * kGB, {"p9", 3, 11 * kGB, 1}, std::nullopt},
      {"no buckets", 1 * kGB, {"p9", 3, 1 * kGB, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto crossing = history::tablets_crossing({c.bytes_per_day, now}, c.newest, now, limits);
    ASSERT_EQ(crossing.has_value(), c.days.has_value()) << c.name;
    if (!crossing) continue;
    EXPECT_NEAR(crossing->days_from_now, *c.days, 1e-9) << c.name;
    EXPECT_EQ(crossing->date, now + std::chrono::seconds(static_cast<int64_t>(*c.days * 86400)))
        << c.name;
    EXPECT_EQ(crossing->suggested_buckets, c.buckets) << c.name;
    const double projected = *c.newest.data_size_bytes + c.bytes_per_day * limits.horizon_days;
    EXPECT_DOUBLE_EQ(crossing->suggested_tablet_bytes, projected / c.buckets) << c.name;
  }
}

TEST(TabletsCrossing, SmallProjectionsStillGetOneBucket) {
  const history::TabletLimits limits{10.0, 1e9, 90};  // a tiny maximum, a large target
  const auto crossing =
      history::tablets_crossing({1.0, at_day(0)}, {"p", 1, 5.0, 1}, at_day(0), limits);
  ASSERT_TRUE(crossing);
  EXPECT_EQ(crossing->suggested_buckets, 1);
}

}  // namespace
