#include "history/comparison.h"

#include <gtest/gtest.h>

namespace {

using history::Finding;
using history::RunRecord;
using history::TableFigures;

history::Seconds at_day(int64_t day) {
  return history::Seconds(std::chrono::seconds(1'800'000'000 + day * 86400));
}

TableFigures table(const char* database, const char* name, double bytes, std::optional<double> cv,
                   std::vector<history::PartitionFigures> partitions = {}) {
  return {database, name, bytes, 3, 12, 1.0, 1.0, cv, 1.0, std::move(partitions)};
}

Finding finding(const char* kind, const char* table, std::optional<std::string> partition,
                double value) {
  return {kind, "warning", "sales", table, std::move(partition), value, 1.0, "text"};
}

// Between the two runs a table grew, one appeared, one disappeared, a
// partition lost replicas and another was created under the floor.
TEST(CompareRuns, NamesEveryChangeBetweenTwoRuns) {
  RunRecord earlier;
  earlier.started_at = at_day(0);
  earlier.tables = {table("sales", "orders", 10e9, 0.2, {{"p1", 3, 5e9, 8}, {"p2", 3, 5e9, 8}}),
                    table("sales", "gone", 1e9, 0.1),
                    table("sales", "flat", 1e9, std::nullopt, {{"p1", 1, 1e9, 1}})};
  earlier.findings = {finding("skewed", "orders", std::nullopt, 0.6),
                      finding("tablets_too_small", "gone", std::nullopt, 1.0)};

  RunRecord current;
  current.started_at = at_day(2);
  current.tables = {table("sales", "orders", 14e9, 0.5,
                          {{"p1", 3, 5e9, 8}, {"p2", 2, 5e9, 8}, {"p3", 2, 4e9, 8}}),
                    table("sales", "flat", 1e9, 0.3, {{"p1", 1, 1e9, 1}}),
                    table("sales", "new", 2e9, 0.0)};
  current.findings = {finding("skewed", "orders", std::nullopt, 0.9),  // moved, not new
                      finding("under_replicated", "orders", "p2", 2.0),
                      finding("under_replicated", "orders", "p3", 2.0)};

  const auto changes = history::compare_runs(earlier, current, {3, 1});
  EXPECT_EQ(changes.since, at_day(0));
  ASSERT_EQ(changes.tables.size(), 2u);
  EXPECT_EQ(changes.tables[0].table, "orders");
  EXPECT_DOUBLE_EQ(*changes.tables[0].data_size_bytes_change, 4e9);
  EXPECT_DOUBLE_EQ(*changes.tables[0].data_size_bytes_per_day, 2e9);
  EXPECT_DOUBLE_EQ(*changes.tables[0].tablet_cv_change, 0.3);
  EXPECT_EQ(changes.tables[1].table, "flat");
  EXPECT_EQ(changes.tables[1].data_size_bytes_change, 0);
  EXPECT_FALSE(changes.tables[1].tablet_cv_change);  // no figure in the earlier run

  EXPECT_EQ(changes.appeared, (std::vector<history::TableName>{{"sales", "new"}}));
  EXPECT_EQ(changes.disappeared, (std::vector<history::TableName>{{"sales", "gone"}}));
  // The floor is 3: p2 fell below it, p3 was created below it; flat's p1 was
  // already below and is not news.
  EXPECT_EQ(changes.newly_under_floor,
            (std::vector<history::PartitionChange>{{"sales", "orders", "p2", 2},
                                                   {"sales", "orders", "p3", 2}}));
  EXPECT_TRUE(changes.newly_at_requested.empty());  // flat's p1 carried 1 before too

  ASSERT_EQ(changes.new_findings.size(), 2u);
  EXPECT_EQ(changes.new_findings[0], current.findings[1]);
  EXPECT_EQ(changes.new_findings[1], current.findings[2]);
  EXPECT_EQ(changes.resolved_findings, (std::vector<Finding>{earlier.findings[1]}));
}

TEST(CompareRuns, WithoutRulesOrElapsedTimeTheseChangesStayEmpty) {
  RunRecord earlier;
  earlier.started_at = at_day(1);
  earlier.tables = {table("a", "t", 1e9, 0.1, {{"p", 3, 1e9, 1}})};
  RunRecord current = earlier;
  current.tables[0].data_size_bytes = 2e9;
  current.tables[0].partitions[0].replication_num = 1;

  const auto changes = history::compare_runs(earlier, current, {});
  ASSERT_EQ(changes.tables.size(), 1u);
  EXPECT_DOUBLE_EQ(*changes.tables[0].data_size_bytes_change, 1e9);
  EXPECT_FALSE(changes.tables[0].data_size_bytes_per_day);  // same second
  EXPECT_TRUE(changes.newly_under_floor.empty());
  EXPECT_TRUE(changes.newly_at_requested.empty());
  EXPECT_TRUE(changes.appeared.empty() && changes.disappeared.empty());

  const auto ruled = history::compare_runs(earlier, current, {2, 1});
  EXPECT_EQ(ruled.newly_under_floor.size(), 1u);
  EXPECT_EQ(ruled.newly_at_requested.size(), 1u);
}

}  // namespace
