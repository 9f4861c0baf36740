// Per-table measurements against the simulated frontend: what only the wire
// shows (the connection's failure lines, the statements as the frontend
// receives them, long streamed listings, listings that break off part way).
// The measurement's own rules are tested in-process in
// table_measurement_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cluster_fixture.h"
#include "utils/errors.h"

namespace {

using nlohmann::json;

constexpr double kMB = 1048576.0;

json one_db(const std::vector<json>& tables) {
  return json{{"databases", {database("app", tables, "1")}}};
}

TEST(GetTableInfo, FailedOrEmptyListingGivesZeroReplicas) {
  ConnectedCheck c(json{{"databases",
                         {database("app",
                                   {table("none", {}, json::array()),
                                    table("gone", {partition("p", 3, 1, "1 MB")}, json::array())},
                                   "1")}},
                        {"overrides",
                         {{{"sql", "show partitions from `app`.`gone`;"},
                           {"error", {{"code", 1146}, {"message", "no such table"}}}}}}});
  c.take_output();
  const auto empty = c.check->get_table_info("app", "none", 3, 1, false);
  EXPECT_EQ(empty.replica_counts, 0);
  EXPECT_EQ(empty.data_size, 0.0);
  EXPECT_EQ(c.take_output(), "");
  EXPECT_EQ(c.check->get_table_info("app", "gone", 3, 1, false).replica_counts, 0);
  const std::string out = c.take_output();
  EXPECT_NE(out.find("1146"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST(Statements, QualifiedNamesAndDebugEchoes) {
  ConnectedCheck c(one_db({table("we`ird", {partition("p", 3, 2, "1 MB")}, {"1 MB"}),
                           table("plain", {partition("p", 3, 2, "1 MB")}, {"1 MB"})}));
  c.take_output();
  ASSERT_TRUE(c.check->measure_table("app", "we`ird", 3, 1, false));
  EXPECT_EQ(c.take_output(), "");
  EXPECT_EQ(c.take_statements(), (std::vector<std::string>{"show partitions from `app`.`we``ird`;",
                                                           "show create table `app`.`we``ird`;",
                                                           "show tablet from `app`.`we``ird`;"}));

  ASSERT_TRUE(c.check->measure_table("app", "plain", 3, 1, true));
  EXPECT_EQ(c.take_output(),
            "DEBUG get_table_info sql is show partitions from `app`.`plain`;.\n"
            "DEBUG get_table_schema sql is show create table `app`.`plain`;.\n"
            "DEBUG get_tablet_info sql is show tablet from `app`.`plain`;.\n");
}

TEST(GetTabletInfo, SizesInListingOrder) {
  ConnectedCheck c(one_db({table("t", {}, {"1 MB", "512 KB", "0B", "100", {{"DataSize", "2 GB"}}}),
                           table("many", {}, {{"count", 5000}, {"sizes", {"1 KB", "3 KB"}}})}));
  EXPECT_EQ(c.check->get_tablet_info("app", "t", false),
            (std::vector<double>{kMB, 512 * 1024.0, 0, 100, 2 * 1073741824.0}));
  const auto many = c.check->get_tablet_info("app", "many", false);
  ASSERT_EQ(many.size(), 5000u);
  EXPECT_EQ(many[0], 1024.0);
  EXPECT_EQ(many[4999], 3072.0);
}

// A listing that fails part way: whatever rows came before the failure,
// even unreadable ones, the table is measured as after any failed statement.
TEST(MeasureTable, ListingsThatFailPartWayCountAsFailedStatements) {
  std::vector<json> partitions = {json{{"PartitionName", "bad"}, {"ReplicationNum", "x"}}};
  for (int i = 0; i < 200; ++i)
    partitions.push_back(partition("p" + std::to_string(i), 3, 1, "1 MB"));
  const json cluster = {
      {"databases",
       {database("app",
                 {table("parts_bad_then_drop", partitions, {"1 MB"}),
                  table("tablets_drop", {partition("p", 3, 1, "1 MB")},
                        {{"count", 50000}, {"sizes", {"1 MB", "2 MB"}}}),
                  table("tablets_bad_then_error", {partition("p", 3, 1, "1 MB")},
                        {{"count", 50000}, {"sizes", {"1 MB", "not a size"}}})},
                 "1")}},
      {"overrides",
       {{{"sql", "show partitions from `app`.`parts_bad_then_drop`;"},
         {"drop", true},
         {"after_rows", 150}},
        {{"sql", "show tablet from `app`.`tablets_drop`;"}, {"drop", true}, {"after_rows", 30000}},
        {{"sql", "show tablet from `app`.`tablets_bad_then_error`;"},
         {"error", {{"code", 1105}, {"message", "tablet meta lost"}}},
         {"after_rows", 30000}}}}};

  // A bad partition row, then the connection drops: no red line, no abort;
  // the failed listing finds no replicas, so the table is skipped.
  ConnectedCheck bad_then_drop(cluster);
  bad_then_drop.take_output();
  EXPECT_FALSE(bad_then_drop.check->measure_table("app", "parts_bad_then_drop", 3, 1, false));
  std::string out = bad_then_drop.take_output();
  EXPECT_EQ(out.rfind("query failed: error 2013: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_TRUE(bad_then_drop.check->connection_lost());

  // Thousands of good tablet rows, then the drop: no sizes survive.
  ConnectedCheck drop(cluster);
  drop.take_output();
  const auto dropped = drop.check->measure_table("app", "tablets_drop", 3, 1, false);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(std::isnan(dropped->mean));
  EXPECT_TRUE(std::isnan(dropped->sqrt));
  EXPECT_EQ(dropped->replica_counts, 3);
  out = drop.take_output();
  EXPECT_EQ(out.rfind("query failed: error 2013: ", 0), 0u) << out;
  EXPECT_TRUE(drop.check->connection_lost());

  // An unreadable tablet size, then an error packet: the table is measured
  // as for the failed statement, not failed for the size.
  ConnectedCheck bad_then_error(cluster);
  bad_then_error.take_output();
  const auto errored =
      bad_then_error.check->measure_table("app", "tablets_bad_then_error", 3, 1, false);
  ASSERT_TRUE(errored);
  EXPECT_TRUE(std::isnan(errored->mean));
  EXPECT_EQ(bad_then_error.take_output(), "query failed: error 1105: tablet meta lost\n");
  EXPECT_FALSE(bad_then_error.check->connection_lost());
  EXPECT_TRUE(
      bad_then_error.check->get_tablet_info("app", "tablets_bad_then_error", false).empty());
}

}  // namespace
