#include "report/judgement.h"

#include <algorithm>
#include <cmath>

#include "utils/sizes.h"

namespace {

void keep_smallest(std::optional<double>& kept, double value) {
  if (!kept || value < *kept) kept = value;
}

void keep_largest(std::optional<double>& kept, double value) {
  if (!kept || value > *kept) kept = value;
}

}  // namespace

std::optional<Severity> under_replication(const PartitionFacts& partition,
                                          const CheckThresholds& thresholds) {
  if (!thresholds.min_replicas || partition.replication_num >= *thresholds.min_replicas)
    return std::nullopt;
  return partition.data_bytes >= thresholds.min_size_bytes ? Severity::critical : Severity::warning;
}

int64_t suggested_buckets(double partition_bytes, double target_bytes) {
  return buckets_for_tablets(partition_bytes, target_bytes);
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                   values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return lower + (upper - lower) / 2;
}

std::optional<TabletSizing> tablet_sizing(const PartitionList& partitions, double table_bytes,
                                          const CheckThresholds& thresholds) {
  const bool judge_large = table_bytes >= thresholds.min_size_bytes;
  TabletSizing sizing;
  std::vector<double> partition_sizes;
  for (const PartitionFacts partition : partitions) {
    // A size that is not a finite number tells nothing of the tablets.
    if (!(partition.data_bytes > 0) || !std::isfinite(partition.data_bytes) ||
        partition.buckets < 1)
      continue;
    partition_sizes.push_back(partition.data_bytes);
    const double tablet = partition.data_bytes / static_cast<double>(partition.buckets);
    if (tablet < thresholds.tablet_min_bytes && partition.buckets > 1) {
      ++sizing.partitions_too_small;
      keep_smallest(sizing.smallest_tablet_bytes, tablet);
    }
    if (judge_large && tablet > thresholds.tablet_max_bytes) {
      ++sizing.partitions_too_large;
      keep_largest(sizing.largest_tablet_bytes, tablet);
    }
  }
  const std::optional<double> middle = median(std::move(partition_sizes));
  if (!middle) return std::nullopt;
  sizing.median_partition_bytes = *middle;
  sizing.suggested_buckets = suggested_buckets(*middle, thresholds.tablet_target_bytes);
  sizing.suggested_tablet_bytes = *middle / static_cast<double>(sizing.suggested_buckets);
  return sizing;
}

std::optional<double> max_over_mean(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double total = 0;
  double largest = values.front();
  for (double value : values) {
    total += value;
    largest = std::max(largest, value);
  }
  const double mean = total / static_cast<double>(values.size());
  if (!std::isfinite(mean) || !(mean > 0)) return std::nullopt;
  return largest / mean;
}
