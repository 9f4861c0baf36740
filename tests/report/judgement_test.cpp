/*
 * Pins down the arithmetic that judges replication, tablet sizes and data balance, by passing
 * hand-made figures straight to the judging functions. Most tests walk a table of cases placed on
 * either side of a limit, with a trace that names the case when one fails. The smaller functions,
 * which give a median, a bucket count and the cost of small tablets, are checked alone, and
 * tablet_sizing is checked on whole partition lists whose expected figures follow the same
 * arithmetic. An empty optional stands for "nothing to judge" throughout, which the tests keep
 * apart from a judged result of zero.
 */
#include "report/judgement.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Whole powers of two, so sizes such as kGigabyte - 1 are exact in a double and a case one byte
// off a limit really is on the other side of it.
constexpr double kMegabyte = 1048576.0;
constexpr double kGigabyte = 1073741824.0;

// The argument order differs from the order of the fields: buckets come first here, while
// PartitionFacts takes the replication number before them. Both are int64_t, so swapping them
// would still compile.
PartitionFacts partition(int64_t buckets, double bytes, int64_t replication = 3) {
  return PartitionFacts{"p", replication, buckets, bytes};
}

TEST(UnderReplication, BelowTheMinimumOnlyAndCriticalFromTheJudgedSize) {
  // Just the replica minimum is set; the judged size keeps its default of 1 GB. That size picks
  // the severity and not whether there is a finding: 2 replicas are critical at 1 GB and a warning
  // one byte below.
  CheckThresholds thresholds;
  thresholds.min_replicas = 3;
  struct Case {
    int64_t replication;
    double bytes;
    std::optional<Severity> expected;
  };
  const std::vector<Case> cases = {
      {3, 5 * kGigabyte, std::nullopt},          // at the minimum: enough
      {4, 0, std::nullopt},                      // above
      {2, kGigabyte, Severity::critical},        // exactly the judged size counts
      {2, kGigabyte - 1, Severity::warning},     // just below it
      {1, 0, Severity::warning},                 // a partition without rows
      {0, 100 * kGigabyte, Severity::critical},  // no replica at all
      {-1, 0, Severity::warning},                // whatever the frontend says
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.replication) + " replicas, " + std::to_string(c.bytes));
    EXPECT_EQ(under_replication(partition(8, c.bytes, c.replication), thresholds), c.expected);
  }
  // Not asked for: never judged.
  EXPECT_EQ(under_replication(partition(8, kGigabyte, 1), CheckThresholds{}), std::nullopt);
}

// The advice is the size divided by the target, rounded up and held between 1 and 2^62. Converting
// a double that does not fit into int64_t is undefined behaviour, so 1e30, infinity and a quotient
// that overflows must meet the cap first, and NaN must end at 1.
TEST(TabletSizing, AdviceArithmetic) {
  struct Case {
    double partition_bytes;
    double target_bytes;
    int64_t buckets;
  };
  const std::vector<Case> cases = {
      {10 * kGigabyte, kGigabyte, 10},      // exactly divisible
      {10 * kGigabyte + 1, kGigabyte, 11},  // a byte more: rounded up
      {kGigabyte, kGigabyte, 1},            // exactly the target
      {kGigabyte - 1, kGigabyte, 1},        // below: at least 1
      {1, kGigabyte, 1},
      {0, kGigabyte, 1},  // no data
      {300 * kMegabyte, 100 * kMegabyte, 3},
      {1e30, 1, 4611686018427387904},  // beyond any bucket count: capped
      // Figures that are not positive finite numbers never reach a conversion.
      {std::numeric_limits<double>::infinity(), kGigabyte, 4611686018427387904},
      {std::numeric_limits<double>::quiet_NaN(), kGigabyte, 1},
      {-kGigabyte, kGigabyte, 1},
      {kGigabyte, std::numeric_limits<double>::quiet_NaN(), 1},
      {kGigabyte, std::numeric_limits<double>::infinity(), 1},
      {kGigabyte, 0, 1},
      {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 4611686018427387904},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.partition_bytes) + " over " + std::to_string(c.target_bytes));
    EXPECT_EQ(suggested_buckets(c.partition_bytes, c.target_bytes), c.buckets);
  }
}

// The input comes unsorted, so the order has to be made inside: 9, 1, 5 gives 5. An even count
// takes the mean of the middle two, so 8, 2, 4, 6 gives (4 + 6) / 2 = 5, a value not in the list.
TEST(TabletSizing, MedianOfOddAndEvenCounts) {
  EXPECT_EQ(median({}), std::nullopt);
  EXPECT_EQ(median({5}), 5.0);
  EXPECT_EQ(median({9, 1, 5}), 5.0);
  EXPECT_EQ(median({8, 2, 4, 6}), 5.0);
  EXPECT_EQ(median({1, 1, 100}), 1.0);
}

TEST(TabletSizing, PartitionsOutOfRangeAndTheAdvice) {
  const CheckThresholds defaults;  // 100MB to 10GB, target 1GB, judged from 1GB
  struct Case {
    std::string name;
    PartitionList partitions;
    int64_t too_small;
    int64_t too_large;
    int64_t buckets;
    double tablet_bytes;
  };
  // The advice comes from the median partition: 20 GB + 2 and 4 GB have the median 12 GB + 1,
  // which needs 13 buckets of the 1 GB target, and the expected tablet is that median over 13.
  // Whether small tablets count is weighed over the table: 33 + 33 buckets against 2 needed is
  // exactly 64 too many, though one partition alone is just 32 over.
  const std::vector<Case> cases = {
      // 66 buckets where 2 would do.
      {"a small table with many buckets",
       {partition(33, 64 * kMegabyte), partition(33, 64 * kMegabyte)},
       2,
       0,
       1,
       64 * kMegabyte},
      {"a one-bucket partition is never too small",
       {partition(1, 1 * kMegabyte), partition(1, 2 * kMegabyte), partition(1, 3 * kMegabyte)},
       0,
       0,
       1,
       2 * kMegabyte},
      // 100 buckets where 10 would do.
      {"exactly at the minimum is not below it",
       {partition(100, 10000 * kMegabyte)},
       0,
       0,
       10,
       1000 * kMegabyte},
      {"a byte under the minimum is",
       {partition(100, 10000 * kMegabyte - 100)},
       1,
       0,
       10,
       (10000 * kMegabyte - 100) / 10},
      {"exactly at the maximum is not above it",
       {partition(2, 20 * kGigabyte)},
       0,
       0,
       20,
       kGigabyte},
      {"above the maximum",
       {partition(2, 20 * kGigabyte + 2), partition(4, 4 * kGigabyte)},
       0,
       1,
       13,
       (12 * kGigabyte + 1) / 13},
      {"empty partitions are left out of the count and the median",
       {partition(16, 0), partition(16, 0), partition(4, 3 * kGigabyte)},
       0,
       0,
       3,
       kGigabyte},
      {"sizes that are not finite numbers are left out too",
       {partition(16, std::numeric_limits<double>::infinity()),
        partition(16, std::numeric_limits<double>::quiet_NaN()), partition(4, 3 * kGigabyte)},
       0,
       0,
       3,
       kGigabyte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double table_bytes = 0;
    // In the last case infinity plus NaN makes this sum NaN, and a sizing must still come back,
    // built from the one finite partition.
    for (const PartitionFacts& p : c.partitions) table_bytes += p.data_bytes;
    const std::optional<TabletSizing> sizing = tablet_sizing(c.partitions, table_bytes, defaults);
    ASSERT_TRUE(sizing.has_value());
    EXPECT_EQ(sizing->partitions_too_small, c.too_small);
    EXPECT_EQ(sizing->partitions_too_large, c.too_large);
    EXPECT_EQ(sizing->suggested_buckets, c.buckets);
    EXPECT_DOUBLE_EQ(sizing->suggested_tablet_bytes, c.tablet_bytes);
  }
}

// Narrows the range to 100 to 200 MB so that one table has tablets on both sides of it, then moves
// the judged size across the table's total.
TEST(TabletSizing, FiguresAndTablesBelowTheJudgedSize) {
  CheckThresholds thresholds;
  thresholds.tablet_min_bytes = 100 * kMegabyte;
  thresholds.tablet_max_bytes = 200 * kMegabyte;
  const PartitionList partitions = {
      partition(80, 80 * kMegabyte),  // 1 MB tablets
      partition(8, 400 * kMegabyte),  // 50 MB tablets
      partition(1, 900 * kMegabyte),  // 900 MB tablet
      partition(2, 600 * kMegabyte),  // 300 MB tablets
  };
  const double total = 1980 * kMegabyte;

  // Below --min-size only the small tablets count.
  thresholds.min_size_bytes = total + 1;
  const auto small_table = tablet_sizing(partitions, total, thresholds);
  ASSERT_TRUE(small_table);
  EXPECT_EQ(small_table->partitions_too_small, 2);
  EXPECT_EQ(small_table->partitions_too_large, 0);
  EXPECT_EQ(small_table->smallest_tablet_bytes, kMegabyte);
  EXPECT_EQ(small_table->largest_tablet_bytes, std::nullopt);

  thresholds.min_size_bytes = total;  // exactly at the judged size counts
  const auto judged = tablet_sizing(partitions, total, thresholds);
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->partitions_too_small, 2);
  EXPECT_EQ(judged->partitions_too_large, 2);
  EXPECT_EQ(judged->largest_tablet_bytes, 900 * kMegabyte);
  // The sizes sort to 80, 400, 600 and 900 MB, so the median is (400 + 600) / 2. That is below the
  // default 1 GB target, hence one bucket.
  EXPECT_EQ(judged->median_partition_bytes, 500 * kMegabyte);
  EXPECT_EQ(judged->suggested_buckets, 1);

  // Nothing to judge without data or buckets.
  EXPECT_EQ(tablet_sizing({}, 0, thresholds), std::nullopt);
  // The second partition has data but no buckets, so it has no tablet size to work out; it is left
  // out just as the empty one is.
  EXPECT_EQ(tablet_sizing({partition(8, 0), partition(0, kGigabyte)}, kGigabyte, thresholds),
            std::nullopt);
}

// Small tablets cost something when the buckets are at least twice those
// needed, and 64 or more beyond them.
TEST(TabletSizing, SmallTabletsCostFromTwiceAndSixtyFourBeyond) {
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t buckets;
    int64_t needed;
    bool costs;
  };
  // Both conditions have to hold: 127 for 64 fails both, while 199 for 100 is 99 beyond but short
  // of twice. The kMost rows guard against overflow, since doubling kMost / 2 + 1 gives 2^63, one
  // more than int64_t holds.
  const std::vector<Case> cases = {
      {65, 1, true},
      {64, 1, false},
      {2, 1, false},
      {128, 64, true},
      {127, 64, false},
      {200, 100, true},
      {199, 100, false},
      {0, 0, false},
      {64, 0, true},
      {kMost, 1, true},
      {kMost, kMost / 2, true},
      {kMost, kMost / 2 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.buckets) + " for " + std::to_string(c.needed));
    EXPECT_EQ(small_tablets_cost(c.buckets, c.needed), c.costs);
  }
}

// No backends, or a mean of zero, gives no ratio instead of a division by zero. For 13, 10 and 7
// the mean is 10 and the ratio 1.3, which a double cannot hold exactly, hence the tolerant
// comparison.
TEST(BackendBalance, LargestOverMean) {
  EXPECT_EQ(max_over_mean({}), std::nullopt);
  EXPECT_EQ(max_over_mean({0, 0}), std::nullopt);
  EXPECT_EQ(max_over_mean({7}), 1.0);
  EXPECT_EQ(max_over_mean({1, 1, 1, 1}), 1.0);
  EXPECT_DOUBLE_EQ(*max_over_mean({13, 10, 7}), 1.3);  // exactly the default threshold
  EXPECT_EQ(max_over_mean({0, 0, 3}), 3.0);
}

}  // namespace
