#include "history/forecast.h"

#include <cmath>

#include "history/dates.h"
#include "utils/sizes.h"

namespace history {

namespace {

constexpr double kSecondsPerDay = 86400.0;

double days_between(Seconds from, Seconds to) {
  return static_cast<double>((to - from).count()) / kSecondsPerDay;
}

}  // namespace

std::optional<SizeTrend> size_trend(const std::vector<SeriesPoint>& series) {
  if (series.size() < kForecastMinRuns) return std::nullopt;
  Seconds first = series.front().at;
  Seconds last = series.front().at;
  for (const auto& point : series) {
    first = std::min(first, point.at);
    last = std::max(last, point.at);
  }
  if (days_between(first, last) < kForecastMinSpanDays) return std::nullopt;

  // Days from the first point keep the sums small and exact enough.
  const auto n = static_cast<double>(series.size());
  double mean_day = 0;
  double mean_size = 0;
  for (const auto& point : series) {
    mean_day += days_between(first, point.at) / n;
    mean_size += point.data_size_bytes / n;
  }
  double covariance = 0;
  double variance = 0;
  for (const auto& point : series) {
    const double day = days_between(first, point.at) - mean_day;
    covariance += day * (point.data_size_bytes - mean_size);
    variance += day * day;
  }
  // Sizes near the largest double overflow the sums: no line then.
  const double slope = covariance / variance;
  if (!std::isfinite(slope)) return std::nullopt;
  return SizeTrend{slope, last};
}

std::optional<TabletCrossing> tablets_crossing(const SizeTrend& trend,
                                               const PartitionFigures& newest_partition,
                                               Seconds now, const TabletLimits& limits) {
  // Every figure is finite before it is converted: a growth or a size that
  // is not a number, or that overflows, gives no forecast.
  if (!(trend.bytes_per_day > 0) || !std::isfinite(trend.bytes_per_day) ||
      newest_partition.buckets <= 0 || !newest_partition.data_size_bytes ||
      !std::isfinite(*newest_partition.data_size_bytes))
    return std::nullopt;
  const double size = *newest_partition.data_size_bytes;
  const auto buckets = static_cast<double>(newest_partition.buckets);
  const double room = limits.tablet_max_bytes * buckets - size;
  if (!(room > 0)) return std::nullopt;
  const double days = room / trend.bytes_per_day;
  if (!(days <= limits.horizon_days)) return std::nullopt;
  const double projected = size + trend.bytes_per_day * limits.horizon_days;
  const std::optional<Seconds> date = date_after(now, days);
  if (!std::isfinite(projected) || !date) return std::nullopt;

  TabletCrossing crossing;
  crossing.days_from_now = days;
  crossing.date = *date;
  // Capped as the sizing findings' advice is.
  crossing.suggested_buckets = buckets_for_tablets(projected, limits.tablet_target_bytes);
  crossing.suggested_tablet_bytes = projected / static_cast<double>(crossing.suggested_buckets);
  return crossing;
}

}  // namespace history
