#pragma once
// The arithmetic of the judgements beyond the tablet spread: under-replicated
// partitions, tablet sizes with the bucket count to use from now on, and the
// balance of the backends. Plain functions of the facts and the thresholds.

#include <cstdint>
#include <optional>
#include <vector>

#include "inspection/records.h"
#include "report/facts.h"
#include "report/findings.h"

// The severity of a partition whose replication number is below the
// minimum: critical when it holds at least the table size that is judged
// (`min_size_bytes`), else warning. std::nullopt when the minimum is not set
// or the partition has enough replicas.
std::optional<Severity> under_replication(const PartitionFacts& partition,
                                          const CheckThresholds& thresholds);

// How a table's partitions fit the tablet size range, and the advice.
struct TabletSizing {
  // Partitions whose tablets (data over buckets) are below the minimum with
  // more than one bucket, and those above the maximum. A table smaller than
  // `min_size_bytes` is only judged for the first, and only when its small
  // tablets cost something (see small_tablets_cost).
  int64_t partitions_too_small = 0;
  int64_t partitions_too_large = 0;
  // The smallest and the largest tablet size among those partitions
  // (absent without one): the figure of each finding.
  std::optional<double> smallest_tablet_bytes;
  std::optional<double> largest_tablet_bytes;
  // The advice for new partitions: the median partition size over the
  // target, rounded up, at least 1, and the tablet size that gives.
  int64_t suggested_buckets = 1;
  double suggested_tablet_bytes = 0;
  // The median size of the partitions that hold data.
  double median_partition_bytes = 0;
  // Over the partitions that hold data: their buckets, and the buckets they
  // need for tablets of the target size (each at least 1).
  int64_t buckets = 0;
  int64_t needed_buckets = 0;
};

// Whether a table's buckets are worth cutting: at least twice the buckets
// its partitions need at the target tablet size, and 64 or more beyond
// them. A few tiny tablets cost nothing worth a finding.
bool small_tablets_cost(int64_t buckets, int64_t needed_buckets);

// Partitions without data, with a size that is not a finite number, or
// without buckets, are left out: an empty
// partition (one made ahead of its data, say) tells nothing about the size
// its tablets will have. std::nullopt when no partition is left.
std::optional<TabletSizing> tablet_sizing(const PartitionList& partitions, double table_bytes,
                                          const CheckThresholds& thresholds);

// The bucket count that makes a partition of `partition_bytes` come closest
// to tablets of `target_bytes` without exceeding it: rounded up, at least 1.
int64_t suggested_buckets(double partition_bytes, double target_bytes);

// The median of `values` (the mean of the two middle ones for an even
// count); std::nullopt when empty.
std::optional<double> median(std::vector<double> values);

// The largest value over the mean of the values: std::nullopt without values
// or when the mean is not above 0.
std::optional<double> max_over_mean(const std::vector<double>& values);
