// The boundaries of every judge, in-process on records of the shared
// fixture: a figure exactly at an "at or above" threshold counts, one exactly
// at the minimum or maximum of a range does not, and what is not asked for
// is not judged.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "report/findings.h"
#include "support/records.h"

namespace {

using records::kGiB;
using records::kMiB;
using records::partition;
using records::Table;

// The findings of one table of the first pass.
std::vector<Finding> judged(const TableHealthRecord& record, const CheckThresholds& thresholds) {
  std::vector<Finding> out;
  judge_table(TableView{&record, skew_level(record, thresholds)}, thresholds, out);
  return out;
}

std::vector<const Finding*> of_kind(const std::vector<Finding>& findings, FindingKind kind) {
  std::vector<const Finding*> found;
  for (const Finding& finding : findings) {
    if (finding.kind == kind) found.push_back(&finding);
  }
  return found;
}

// The severity of the one finding of `kind`, absent without one.
std::optional<Severity> severity_of(const std::vector<Finding>& findings, FindingKind kind) {
  const auto found = of_kind(findings, kind);
  EXPECT_LE(found.size(), 1u) << finding_kind_name(kind);
  if (found.empty()) return std::nullopt;
  return found.front()->severity;
}

TEST(FindingBoundaries, SkewFromTheThresholdsValueAndOnlyForJudgedTables) {
  const CheckThresholds thresholds;  // warn 0.5, crit 1.0, from 1 GB
  struct Case {
    std::string name;
    double bytes;
    int64_t tablets;
    std::optional<double> cv;
    std::optional<Severity> expected;
  };
  const std::vector<Case> cases = {
      {"just below the warning", kGiB, 8, 0.4999, std::nullopt},
      {"exactly the warning", kGiB, 8, 0.5, Severity::warning},
      {"just below the critical", kGiB, 8, 0.9999, Severity::warning},
      {"exactly the critical", kGiB, 8, 1.0, Severity::critical},
      {"a byte under the judged size", kGiB - 1, 8, 3.0, std::nullopt},
      {"one tablet", 10 * kGiB, 1, 3.0, std::nullopt},
      {"two tablets", 10 * kGiB, 2, 3.0, Severity::critical},
      {"no spread", 10 * kGiB, 8, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableHealthRecord record =
        Table("s", "t").data_bytes(c.bytes).tablets(c.tablets).cv(c.cv);
    const std::vector<Finding> findings = judged(record, thresholds);
    EXPECT_EQ(severity_of(findings, FindingKind::skewed), c.expected);
    if (!c.expected) continue;
    const Finding& finding = *of_kind(findings, FindingKind::skewed).front();
    EXPECT_EQ(finding.value, *c.cv);
    EXPECT_EQ(finding.threshold, *c.expected == Severity::critical ? 1.0 : 0.5);
  }
}

TEST(FindingBoundaries, UnderReplicationBelowTheMinimumOnly) {
  CheckThresholds thresholds;
  thresholds.min_replicas = 3;
  struct Case {
    std::string name;
    int64_t replication;
    double bytes;
    std::optional<Severity> expected;
  };
  const std::vector<Case> cases = {
      {"at the minimum", 3, 5 * kGiB, std::nullopt},
      {"above it", 4, 5 * kGiB, std::nullopt},
      {"below it, holding exactly the judged size", 2, kGiB, Severity::critical},
      {"below it, a byte under the judged size", 2, kGiB - 1, Severity::warning},
      {"no replica at all", 0, 0, Severity::warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableHealthRecord record = Table("s", "t").partitions(
        {partition("p1", 3, 1, kGiB), partition("p2", c.replication, 1, c.bytes)});
    const std::vector<Finding> findings = judged(record, thresholds);
    EXPECT_EQ(severity_of(findings, FindingKind::under_replicated), c.expected);
    if (!c.expected) continue;
    const Finding& finding = *of_kind(findings, FindingKind::under_replicated).front();
    ASSERT_TRUE(finding.partition().has_value());
    EXPECT_EQ(*finding.partition(), "p2");
    EXPECT_EQ(finding.value, static_cast<double>(c.replication));
    EXPECT_EQ(finding.threshold, 3.0);
  }
  // Without --min-replicas no partition is judged.
  const TableHealthRecord bare = Table("s", "t").partitions({partition("p1", 1, 1, 10 * kGiB)});
  EXPECT_TRUE(of_kind(judged(bare, CheckThresholds{}), FindingKind::under_replicated).empty());
}

TEST(FindingBoundaries, TabletSizesOutsideTheRangeOnly) {
  const CheckThresholds thresholds;  // 100 MB to 10 GB, judged from 1 GB
  struct Case {
    std::string name;
    std::vector<PartitionFacts> partitions;
    std::optional<Severity> too_small;
    std::optional<Severity> too_large;
  };
  // 100 buckets where 10 would do: small tablets that cost enough to judge.
  const std::vector<Case> cases = {
      {"tablets exactly at the minimum", {partition("p1", 3, 100, 10000 * kMiB)}, {}, {}},
      {"a byte under it", {partition("p1", 3, 100, 10000 * kMiB - 100)}, Severity::advice, {}},
      {"one bucket is never too small", {partition("p1", 3, 1, kMiB)}, {}, {}},
      {"tablets exactly at the maximum", {partition("p1", 3, 2, 20 * kGiB)}, {}, {}},
      {"above it", {partition("p1", 3, 2, 20 * kGiB + 2)}, {}, Severity::advice},
      {"both sides",
       {partition("p1", 3, 100, 1000 * kMiB), partition("p2", 3, 1, 30 * kGiB)},
       Severity::advice,
       Severity::advice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Finding> findings =
        judged(Table("s", "t").partitions(c.partitions), thresholds);
    EXPECT_EQ(severity_of(findings, FindingKind::tablets_too_small), c.too_small);
    EXPECT_EQ(severity_of(findings, FindingKind::tablets_too_large), c.too_large);
  }
  // Tablets too large are judged only on tables of the judged size.
  CheckThresholds small_judged = thresholds;
  small_judged.tablet_max_bytes = 100 * kMiB;
  const TableHealthRecord below = Table("s", "t").partitions({partition("p1", 3, 1, 500 * kMiB)});
  EXPECT_EQ(severity_of(judged(below, small_judged), FindingKind::tablets_too_large), std::nullopt);
  small_judged.min_size_bytes = 500 * kMiB;
  EXPECT_EQ(severity_of(judged(below, small_judged), FindingKind::tablets_too_large),
            Severity::advice);
}

// Small tablets are judged only where they cost something: the table's
// buckets at least twice those its partitions need for tablets of the
// target size (1 GB), and 64 or more beyond them.
TEST(FindingBoundaries, SmallTabletsOnlyWhereTheyCostSomething) {
  const CheckThresholds thresholds;  // below 100 MB, aiming at 1 GB
  // 100 GB in tablets of 1 GB: needs its 100 buckets, none too small.
  const PartitionFacts fitting = partition("big", 3, 100, 100 * kGiB);
  struct Case {
    std::string name;
    std::vector<PartitionFacts> partitions;
    bool judged;
  };
  std::vector<Case> cases = {
      // Needs 1, has 65 or 64 buckets: twice as many either way.
      {"65 buckets where 1 does: 64 beyond", {partition("p1", 3, 65, kGiB)}, true},
      {"64 buckets where 1 does: 63 beyond", {partition("p1", 3, 64, kGiB)}, false},
      // Needs 100 + 1; 202 buckets are exactly twice that, 201 are not.
      {"twice the buckets needed", {fitting, partition("p1", 3, 102, kGiB)}, true},
      {"a bucket short of twice", {fitting, partition("p1", 3, 101, kGiB)}, false},
      // Too many buckets, but no tablet below the minimum.
      {"tablets of 200 MB", {partition("p1", 3, 500, 100 * kGiB)}, false},
      // The tiny tablets of a partition with one bucket are not counted
      // against it, however many buckets the others waste.
      {"the small one has one bucket",
       {partition("p1", 3, 1, kMiB), partition("p2", 3, 500, 100 * kGiB)},
       false},
      // An empty partition's buckets are not counted.
      {"65 buckets, one of them in an empty partition",
       {partition("p1", 3, 64, kGiB), partition("empty", 3, 1, 0)},
       false},
  };
  // Partitions of two buckets each: needing one, each wastes one, so it
  // takes 64 of them.
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back("p" + std::to_string(i));
  std::vector<PartitionFacts> daily;
  for (const std::string& name : names) daily.push_back(partition(name, 3, 2, kMiB));
  cases.push_back({"64 partitions of two small buckets", daily, true});
  daily.pop_back();
  cases.push_back({"63 partitions of two small buckets", daily, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Finding> findings =
        judged(Table("s", "t").partitions(c.partitions), thresholds);
    EXPECT_EQ(severity_of(findings, FindingKind::tablets_too_small),
              c.judged ? std::optional(Severity::advice) : std::nullopt);
  }
}

TEST(FindingBoundaries, ReplicasNotNormalOnlyWhenSomeAre) {
  struct Case {
    std::string name;
    std::optional<int64_t> count;
    bool found;
  };
  const std::vector<Case> cases = {
      {"no State column", std::nullopt, false},
      {"every replica NORMAL", 0, false},
      {"one replica out", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table("s", "t");
    if (c.count) table.replicas_not_normal(*c.count, {"CLONE"});
    const std::vector<Finding> findings = judged(table, CheckThresholds{});
    EXPECT_EQ(of_kind(findings, FindingKind::replicas_not_normal).size(), c.found ? 1u : 0u);
  }
}

TEST(FindingBoundaries, BackendsDownAndUnbalancedFromTheThresholdsValue) {
  struct Case {
    std::string name;
    std::vector<BackendFacts> backends;
    double imbalance;
    size_t down;
    bool unbalanced;
  };
  const auto be = records::backend;
  const std::vector<Case> cases = {
      {"exactly the imbalance",
       {be("1", "be1", true, 13 * kGiB), be("2", "be2", true, 7 * kGiB)},
       1.3,
       0,
       true},
      {"just below it",
       {be("1", "be1", true, 13 * kGiB), be("2", "be2", true, 7 * kGiB)},
       1.31,
       0,
       false},
      {"a backend's data unknown: balance not judged",
       {be("1", "be1", true, 13 * kGiB), be("2", "be2", true, std::nullopt)},
       1.0,
       0,
       false},
      {"alive unknown is not down, alive false is",
       {be("1", "be1", std::nullopt, kGiB), be("2", "be2", false, kGiB),
        be("3", "be3", false, kGiB)},
       1.3,
       2,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckThresholds thresholds;
    thresholds.backend_imbalance = c.imbalance;
    std::vector<Finding> findings;
    judge_backends(c.backends, thresholds, findings);
    const auto down = of_kind(findings, FindingKind::backend_down);
    EXPECT_EQ(down.size(), c.down);
    for (const Finding* finding : down) EXPECT_EQ(finding->severity, Severity::critical);
    EXPECT_EQ(of_kind(findings, FindingKind::backends_unbalanced).size(), c.unbalanced ? 1u : 0u);
  }
}

TEST(FindingBoundaries, ReplicaPartitionsAtTheAskedLevel) {
  const TableHealthRecord record = Table("s", "t").replica_partitions({"p1", "p2"});
  struct Case {
    CheckThresholds::Level level;
    std::optional<int64_t> replica;
    size_t findings;
    Severity severity;
  };
  const std::vector<Case> cases = {
      {CheckThresholds::Level::warn, 1, 2, Severity::warning},
      {CheckThresholds::Level::crit, 1, 2, Severity::critical},
      {CheckThresholds::Level::ok, 1, 0, Severity::warning},
      {CheckThresholds::Level::warn, std::nullopt, 0, Severity::warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    CheckThresholds thresholds;
    thresholds.replica_partitions = c.level;
    std::vector<Finding> findings;
    judge_replica_table(record, c.replica, thresholds, {}, findings);
    ASSERT_EQ(findings.size(), c.findings);
    for (size_t i = 0; i < findings.size(); ++i) {
      EXPECT_EQ(findings[i].severity, c.severity);
      EXPECT_EQ(*findings[i].partition(), record.replica_partitions[i]);
    }
  }
}

}  // namespace
