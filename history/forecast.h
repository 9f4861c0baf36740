#pragma once
// Where a table's size is heading: a least-squares line through its recorded
// sizes, and when the tablets of its newest partition outgrow the maximum.

#include <cstdint>
#include <optional>
#include <vector>

#include "history/run_record.h"

namespace history {

// A line needs this many runs, spread over at least a day.
constexpr size_t kForecastMinRuns = 3;
constexpr double kForecastMinSpanDays = 1.0;

struct SizeTrend {
  // Growth of the table's size, bytes per day (negative: shrinking).
  double bytes_per_day = 0;
  // The time of the last point the line was fitted to.
  Seconds last_at{};
};

// The least-squares slope of size over time; absent with fewer than
// kForecastMinRuns points or when they span less than kForecastMinSpanDays.
std::optional<SizeTrend> size_trend(const std::vector<SeriesPoint>& series);

struct TabletLimits {
  double tablet_max_bytes = 10.0 * 1024 * 1024 * 1024;
  double tablet_target_bytes = 1024.0 * 1024 * 1024;
  double horizon_days = 90;
};

struct TabletCrossing {
  // When the newest partition's tablets pass the maximum at the trend's rate.
  Seconds date{};
  double days_from_now = 0;
  // Buckets for new partitions so that a partition of the size the newest
  // one reaches at the horizon's end has tablets near the target; at least 1.
  int64_t suggested_buckets = 1;
  // The tablet size those buckets give for that projected partition.
  double suggested_tablet_bytes = 0;
};

// Growth lands in the newest partition (the last listed); its tablets are its
// size over its buckets. Absent when the table does not grow, when those
// tablets are already past the maximum (a sizing finding of its own), when
// they stay below it through the horizon, or when the partition has no buckets.
std::optional<TabletCrossing> tablets_crossing(const SizeTrend& trend,
                                               const PartitionFigures& newest_partition,
                                               Seconds now, const TabletLimits& limits);

}  // namespace history
