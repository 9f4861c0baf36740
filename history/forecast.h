#pragma once
// Where a partition's size is heading: a least-squares line through its own
// recorded sizes, and when its tablets outgrow the maximum. Only a partition
// that itself still grows is forecast: a table that grows by adding
// partitions (one a day, say) has partitions that fill and then stay as they
// are, and their sizing is judged by the tablet sizes, not by a forecast.

#include <cstdint>
#include <optional>
#include <vector>

#include "history/run_record.h"

namespace history {

// A line needs this many runs, spread over at least a day.
constexpr size_t kForecastMinRuns = 3;
constexpr double kForecastMinSpanDays = 1.0;

struct SizeTrend {
  // Growth of the size, bytes per day (negative: shrinking).
  double bytes_per_day = 0;
  // The time of the last point the line was fitted to.
  Seconds last_at{};
};

// The least-squares slope of size over time, from the points whose size is a
// finite number; absent with fewer than kForecastMinRuns of them, when they
// span less than kForecastMinSpanDays, or when the slope is not finite.
std::optional<SizeTrend> size_trend(const std::vector<SeriesPoint>& series);

struct TabletLimits {
  double tablet_max_bytes = 10.0 * 1024 * 1024 * 1024;
  double tablet_target_bytes = 1024.0 * 1024 * 1024;
  double horizon_days = 90;
};

struct TabletCrossing {
  // When the partition's tablets pass the maximum at the trend's rate.
  Seconds date{};
  double days_from_now = 0;
  // The partition's size at the horizon's end at that rate: what new
  // partitions should be bucketed for.
  double projected_bytes = 0;
};

// The partition of `size_bytes` in `buckets` buckets, growing at the trend's
// rate: its tablets are its size over its buckets. Absent when it does not
// grow, when its tablets are already past the maximum (a sizing finding of
// its own), when they stay below it through the horizon, when it has no
// buckets, when a figure is not a finite number, or when the date would fall
// outside the dates the reports print (1970 to kLatestDate).
std::optional<TabletCrossing> tablets_crossing(const SizeTrend& trend, double size_bytes,
                                               int64_t buckets, Seconds now,
                                               const TabletLimits& limits);

struct PartitionForecast {
  SizeTrend trend;
  TabletCrossing crossing;
};

// One partition's sizes over the recorded runs and this run (oldest first,
// this run last, at `now`): a forecast when the partition grew since the
// run before this one, the line through its sizes rises, and its tablets
// (the last size over `buckets`) pass the maximum within the horizon.
std::optional<PartitionForecast> partition_forecast(const std::vector<SeriesPoint>& sizes,
                                                    int64_t buckets, Seconds now,
                                                    const TabletLimits& limits);

// Whether a partition measured at `now_bytes` grew since it was recorded at
// `recorded_bytes`: both finite and larger now. Only such a partition can be
// forecast, so only its recorded sizes need to be read.
bool grew_since(std::optional<double> recorded_bytes, double now_bytes);

}  // namespace history
