/*
 * Computes the figures behind the findings on replication, tablet size and backend balance from
 * the facts and thresholds passed in, keeping no state between calls. Sizing a table takes one
 * pass over its partitions, which sums buckets held and needed and collects the sizes. The sums
 * then decide whether small tablets count at all, and the median size gives the advice. Having
 * nothing to judge is reported as std::nullopt rather than as zero.
 */
#include "report/judgement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utils/sizes.h"

namespace {

void keep_smallest(std::optional<double>& kept, double value) {
  if (!kept || value < *kept) kept = value;
}

void keep_largest(std::optional<double>& kept, double value) {
  if (!kept || value > *kept) kept = value;
}

// A sum of bucket counts that stays at the largest count rather than wrap.
int64_t add_buckets(int64_t sum, int64_t buckets) {
  // Tests the room left before adding, since signed overflow is undefined; this relies on
  // `buckets` not being negative.
  return sum > std::numeric_limits<int64_t>::max() - buckets ? std::numeric_limits<int64_t>::max()
                                                             : sum + buckets;
}

// The excess share of buckets, and the excess count, that make small
// tablets worth a finding.
constexpr int64_t kSmallTabletsRatio = 2;
// Both limits must be met: with 40 buckets needed, 100 are over twice as many but only 60 beyond,
// so they pass as fine, while 104 do not.
constexpr int64_t kSmallTabletsExcess = 64;

}  // namespace

std::optional<Severity> under_replication(const PartitionFacts& partition,
                                          const CheckThresholds& thresholds) {
  if (!thresholds.min_replicas || partition.replication_num >= *thresholds.min_replicas)
    return std::nullopt;
  return partition.data_bytes >= thresholds.min_size_bytes ? Severity::critical : Severity::warning;
}

bool small_tablets_cost(int64_t buckets, int64_t needed_buckets) {
  // Compared as differences: the counts may be as large as an int64_t holds.
  return buckets - needed_buckets >= (kSmallTabletsRatio - 1) * needed_buckets &&
         buckets - needed_buckets >= kSmallTabletsExcess;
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
  // nth_element leaves nothing larger than `upper` before the middle, so the largest value there
  // is the other middle one: {4, 1, 3, 2} gives 3 and 2, hence 2.5.
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  // Halving the difference avoids the overflow that adding two huge sizes could cause.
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
    sizing.buckets = add_buckets(sizing.buckets, partition.buckets);
    sizing.needed_buckets =
        add_buckets(sizing.needed_buckets,
                    suggested_buckets(partition.data_bytes, thresholds.tablet_target_bytes));
    // An average over the partition's buckets, so uneven tablets within one partition do not show
    // here.
    const double tablet = partition.data_bytes / static_cast<double>(partition.buckets);
    // A single bucket cannot be reduced further, so its small tablet is not counted.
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
  // The cost is known only after all partitions are summed, so the small-tablet results are
  // withdrawn here; those for large tablets stay.
  if (!small_tablets_cost(sizing.buckets, sizing.needed_buckets)) {
    sizing.partitions_too_small = 0;
    sizing.smallest_tablet_bytes.reset();
  }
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
  // Written as a negated comparison so that NaN is rejected along with zero and negative means.
  if (!std::isfinite(mean) || !(mean > 0)) return std::nullopt;
  return largest / mean;
}
