/*
 * Predicts when a growing partition's tablets pass their maximum size. partition_forecast runs the
 * stages in order: it checks that the last two finite sizes show growth, has size_trend fit a line
 * through the finite sizes, and gives that slope with the newest size to tablets_crossing, which
 * works out the date. A stage that cannot answer returns nullopt, which ends the forecast.
 */
#include "history/forecast.h"

#include <cmath>

#include "history/dates.h"

namespace history {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// No date of a forecast may pass the last date the reports can print.
constexpr int64_t kLastSecond = kLatestDate.time_since_epoch().count();

double days_between(Seconds from, Seconds to) {
  return static_cast<double>((to - from).count()) / kSecondsPerDay;
}

bool finite_point(const SeriesPoint& point) { return std::isfinite(point.data_size_bytes); }

}  // namespace

std::optional<SizeTrend> size_trend(const std::vector<SeriesPoint>& series) {
  size_t count = 0;
  Seconds first{};
  Seconds last{};
  for (const auto& point : series) {
    if (!finite_point(point)) continue;
    // Min and max make the order of the points irrelevant here, unlike in partition_forecast,
    // which reads the newest sizes from the end.
    first = count == 0 ? point.at : std::min(first, point.at);
    last = count == 0 ? point.at : std::max(last, point.at);
    ++count;
  }
  if (count < kForecastMinRuns) return std::nullopt;
  // This also keeps the slope's division defined: two points a day or more apart make the variance
  // positive.
  if (days_between(first, last) < kForecastMinSpanDays) return std::nullopt;

  // Days from the first point keep the sums small and exact enough.
  const auto n = static_cast<double>(count);
  double mean_day = 0;
  double mean_size = 0;
  for (const auto& point : series) {
    if (!finite_point(point)) continue;
    mean_day += days_between(first, point.at) / n;
    mean_size += point.data_size_bytes / n;
  }
  double covariance = 0;
  double variance = 0;
  for (const auto& point : series) {
    if (!finite_point(point)) continue;
    const double day = days_between(first, point.at) - mean_day;
    covariance += day * (point.data_size_bytes - mean_size);
    variance += day * day;
  }
  // Sizes 10, 20 and 30 at days 0, 1 and 2 give covariance 20 and variance 2, so 10 bytes a day.
  const double slope = covariance / variance;
  // Sizes near the largest double overflow the sums.
  if (!std::isfinite(slope)) return std::nullopt;
  return SizeTrend{slope, last};
}

std::optional<TabletCrossing> tablets_crossing(const SizeTrend& trend, double size_bytes,
                                               int64_t buckets, Seconds now,
                                               const TabletLimits& limits) {
  if (!std::isfinite(trend.bytes_per_day) || !std::isfinite(size_bytes) ||
      !std::isfinite(limits.tablet_max_bytes) || !std::isfinite(limits.horizon_days))
    return std::nullopt;
  if (!(trend.bytes_per_day > 0) || buckets <= 0 || size_bytes < 0) return std::nullopt;
  // The maximum is per tablet, so it is multiplied by the buckets: at 10 GiB, 4 buckets and a size
  // of 30 GiB, 10 GiB are left, which 0.5 GiB a day fills in 20 days.
  const double room = limits.tablet_max_bytes * static_cast<double>(buckets) - size_bytes;
  if (!(room > 0) || !std::isfinite(room)) return std::nullopt;
  const double days = room / trend.bytes_per_day;
  if (!std::isfinite(days) || days > limits.horizon_days) return std::nullopt;
  const double projected = size_bytes + trend.bytes_per_day * limits.horizon_days;
  if (!std::isfinite(projected)) return std::nullopt;

  // The date in whole seconds, kept within the years a date is printed in.
  const double from_now = std::ceil(days * kSecondsPerDay);
  const int64_t start = now.time_since_epoch().count();
  if (start < 0 || start > kLastSecond) return std::nullopt;
  // Checked before the cast, so that the seconds fit in int64_t and the sum stays within the last
  // date.
  if (from_now > static_cast<double>(kLastSecond - start)) return std::nullopt;

  TabletCrossing crossing;
  crossing.days_from_now = days;
  crossing.date = now + std::chrono::seconds(static_cast<int64_t>(from_now));
  crossing.projected_bytes = projected;
  return crossing;
}

std::optional<PartitionForecast> partition_forecast(const std::vector<SeriesPoint>& sizes,
                                                    int64_t buckets, Seconds now,
                                                    const TabletLimits& limits) {
  // The last two finite sizes: the partition must still be growing.
  const SeriesPoint* current = nullptr;
  const SeriesPoint* before = nullptr;
  // From the newest back, the first finite size fills current and the second fills before, which
  // ends the loop: 5, NaN, 8 gives before 5 and current 8.
  for (auto point = sizes.rbegin(); point != sizes.rend() && !before; ++point) {
    if (!finite_point(*point)) continue;
    (current ? before : current) = &*point;
  }
  if (!before || !grew_since(before->data_size_bytes, current->data_size_bytes))
    return std::nullopt;
  const std::optional<SizeTrend> trend = size_trend(sizes);
  if (!trend) return std::nullopt;
  // Starts from the measured size, not the line's value; a falling line is refused here even when
  // the last step grew.
  const std::optional<TabletCrossing> crossing =
      tablets_crossing(*trend, current->data_size_bytes, buckets, now, limits);
  if (!crossing) return std::nullopt;
  return PartitionForecast{*trend, *crossing};
}

bool grew_since(std::optional<double> recorded_bytes, double now_bytes) {
  return recorded_bytes && std::isfinite(*recorded_bytes) && std::isfinite(now_bytes) &&
         now_bytes > *recorded_bytes;
}

}  // namespace history
