// Per-table measurements against the simulated frontend.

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

TEST(GetTableInfo, SumsReplicasSizesAndMatchingPartitions) {
  ConnectedCheck c(one_db({table(
      "t",
      {partition("p1", 3, 8, "1.5 GB"), partition("p2", 1, 4, ""), partition("p3", 3, 2, nullptr),
       partition("p4", 2, 5, "512 KB"), partition("p5", 1, 0, " 2 MB ")},
      json::array())}));
  c.take_output();
  const PartitionSummary three = c.check->get_table_info("app", "t", 3, 1, false);
  EXPECT_EQ(three.replica_counts, 24 + 4 + 6 + 10 + 0);
  EXPECT_EQ(three.data_size, 1.5 * 1073741824.0 + 512 * 1024.0 + 2 * kMB);
  EXPECT_EQ(three.replica_partition, (std::vector<std::string>{"p1", "p3"}));

  EXPECT_EQ(c.check->get_table_info("app", "t", 1, 1, false).replica_partition,
            (std::vector<std::string>{"p2", "p5"}));
  EXPECT_TRUE(c.check->get_table_info("app", "t", std::nullopt, std::nullopt, false)
                  .replica_partition.empty());
  EXPECT_EQ(c.take_output(), "");
  EXPECT_EQ(c.take_statements(), std::vector<std::string>(3, "show partitions from `app`.`t`;"));
}

TEST(GetTableInfo, BucketHasNoEffect) {
  ConnectedCheck c(one_db({table("t", {partition("p1", 3, 8, "1 MB")}, json::array())}));
  const auto a = c.check->get_table_info("app", "t", 3, 1, false);
  const auto b = c.check->get_table_info("app", "t", 3, 99, false);
  EXPECT_EQ(a.replica_counts, b.replica_counts);
  EXPECT_EQ(a.data_size, b.data_size);
  EXPECT_EQ(a.replica_partition, b.replica_partition);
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

TEST(GetTableInfo, UnreadableRowsPrintTheRedLineAndAbort) {
  struct Case {
    std::string name;
    json partitions;                        // through the model, or
    std::vector<std::string> columns = {};  // a raw listing
    std::vector<std::vector<json>> rows = {};
    std::optional<int64_t> replica = 3;
  };
  const std::vector<Case> cases = {
      {"blank_size", json::array({partition("p", 3, 1, " ")})},
      {"lower_case_unit", json::array({partition("p", 3, 1, "12 mb")})},
      {"null_replication", json::array({json{{"ReplicationNum", nullptr}}})},
      {"word_buckets", json::array({json{{"Buckets", "ten"}}})},
      {"fraction_buckets", json::array({json{{"Buckets", "1.5"}}})},
      {"null_name_matched",
       json::array({json{{"PartitionName", nullptr}, {"ReplicationNum", "3"}}})},
      {"second_row_bad", json::array({partition("p1", 3, 1, "1 MB"), partition("p2", 3, 1, "x")})},
      {"overflow",
       json::array({json{{"ReplicationNum", "9223372036854775807"}, {"Buckets", "2"}}})},
      {
          "sum_overflow",
          json::array({json{{"ReplicationNum", "1"}, {"Buckets", "9223372036854775807"}},
                       json{{"ReplicationNum", "1"}, {"Buckets", "1"}}}),
      },
      {"no_buckets_column",
       nullptr,
       {"PartitionName", "ReplicationNum", "DataSize"},
       {{"p", "1", "1 MB"}}},
      {"no_size_column",
       nullptr,
       {"PartitionName", "ReplicationNum", "Buckets"},
       {{"p", "1", "1"}}},
      {"no_name_column_matched",
       nullptr,
       {"ReplicationNum", "Buckets", "DataSize"},
       {{"3", "1", "1 MB"}}},
  };
  for (const auto& k : cases) {
    json t =
        table(k.name,
              k.partitions.is_null() ? std::vector<json>{} : k.partitions.get<std::vector<json>>(),
              json::array());
    json cluster = one_db({t});
    const std::string sql = "show partitions from `app`.`" + k.name + "`;";
    if (!k.columns.empty())
      cluster["overrides"] = json::array({override_rows(sql, k.columns, k.rows)});
    ConnectedCheck c(cluster);
    c.take_output();
    EXPECT_THROW(c.check->get_table_info("app", k.name, k.replica, 1, false), RunAborted) << k.name;
    EXPECT_EQ(c.take_output(), "\x1b[31mFailed to get partitions of db.table app." + k.name +
                                   ", sql is: " + sql + ".\x1b[0m\n")
        << k.name;
  }
}

TEST(GetTableInfo, PartitionNameIsReadOnlyForMatchingPartitions) {
  ConnectedCheck c(
      json{{"databases", {database("app", {table("t", {}, json::array())}, "1")}},
           {"overrides",
            {override_rows("show partitions from `app`.`t`;",
                           {"ReplicationNum", "Buckets", "DataSize"}, {{"2", "4", "1 KB"}})}}});
  const auto summary = c.check->get_table_info("app", "t", 3, 1, false);
  EXPECT_EQ(summary.replica_counts, 8);
  EXPECT_EQ(summary.data_size, 1024.0);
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

TEST(GetTableSchema, FirstRowByPosition) {
  ConnectedCheck c(json{
      {"databases",
       {database("app",
                 {table("t", {}, json::array()), table("n", {}, json::array()),
                  table("e", {}, json::array())},
                 "1")}},
      {"overrides",
       {override_rows("show create table `app`.`t`;", {"Table", "Create Table", "Create Table"},
                      {{"t", "first", "second"}, {"x", "y", "z"}}),
        override_rows("show create table `app`.`n`;", {"Table", "Create Table"}, {{"n", nullptr}}),
        override_rows("show create table `app`.`e`;", {"Table", "Create Table"}, {})}}});
  using Values = std::vector<std::optional<std::string>>;
  EXPECT_EQ(c.check->get_table_schema("app", "t", false), (Values{"t", "first", "second"}));
  EXPECT_EQ(c.check->get_table_schema("app", "n", false), (Values{"n", std::nullopt}));
  EXPECT_THROW(c.check->get_table_schema("app", "e", false), TableMeasureError);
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

TEST(GetTabletInfo, UnreadableSizesAreTableFailures) {
  struct Case {
    std::string name;
    json tablets;
    std::vector<std::string> columns = {};
    std::vector<std::vector<json>> rows = {};
  };
  const std::vector<Case> cases = {
      {"empty", {"1 MB", ""}},
      {"null", {nullptr}},
      {"blank", {" "}},
      {"lower", {"3 kb"}},
      {"no_column", nullptr, {"TabletId", "RowCount"}, {{"1", "0"}}},
  };
  for (const auto& k : cases) {
    json cluster = one_db({table(k.name, {}, k.tablets.is_null() ? json::array() : k.tablets)});
    if (!k.columns.empty()) {
      cluster["overrides"] = json::array(
          {override_rows("show tablet from `app`.`" + k.name + "`;", k.columns, k.rows)});
    }
    ConnectedCheck c(cluster);
    c.take_output();
    EXPECT_THROW(c.check->get_tablet_info("app", k.name, false), TableMeasureError) << k.name;
    EXPECT_EQ(c.take_output(), "") << k.name;
  }
}

TEST(GetTabletInfo, LaterOfTwoSameNamedColumnsWins) {
  ConnectedCheck c(
      json{{"databases", {database("app", {table("t", {}, json::array())}, "1")}},
           {"overrides",
            {override_rows("show tablet from `app`.`t`;", {"DataSize", "Id", "DataSize"},
                           {{"bad", "1", "1 KB"}, {"worse", "2", "2 KB"}})}}});
  EXPECT_EQ(c.check->get_tablet_info("app", "t", false), (std::vector<double>{1024.0, 2048.0}));
}

TEST(MeasureTable, RecordValues) {
  const json tablets = {"1 MB", "2 MB", "3 MB", "4 MB"};
  ConnectedCheck c(one_db({
      table("spread", {partition("p1", 3, 1, "2.675 MB"), partition("p2", 1, 2, "")}, tablets,
            R"(PROPERTIES ("REPLICATION_NUM" = "3"))"),
      table("half_down", {partition("p", 3, 1, "128 KB")}, {"128 KB"},
            R"(PROPERTIES ("replication_num" = 3))"),
      table("half_up", {partition("p", 3, 1, "384 KB")}, {"384 KB", "384 KB"}),
  }));
  const auto spread = c.check->measure_table("app", "spread", 3, 1, false);
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->db_name, "app");
  EXPECT_EQ(spread->tb_name, "spread");
  EXPECT_EQ(spread->data_size, 2.67);
  EXPECT_EQ(spread->replica_counts, 5);
  EXPECT_EQ(spread->mean, 2.5);
  EXPECT_EQ(spread->sqrt, 1.29);  // sqrt(5/3)
  EXPECT_EQ(spread->replica_partitions, std::vector<std::string>{"p1"});
  EXPECT_TRUE(spread->is_schema);

  const auto half_down = c.check->measure_table("app", "half_down", 3, 1, false);
  ASSERT_TRUE(half_down);
  EXPECT_EQ(half_down->data_size, 0.12);
  EXPECT_EQ(half_down->mean, 0.12);
  EXPECT_TRUE(std::isnan(half_down->sqrt));  // one tablet, several replicas
  EXPECT_FALSE(half_down->is_schema);

  const auto half_up = c.check->measure_table("app", "half_up", 3, 1, false);
  ASSERT_TRUE(half_up);
  EXPECT_EQ(half_up->data_size, 0.38);
  EXPECT_EQ(half_up->mean, 0.38);
  EXPECT_EQ(half_up->sqrt, 0.0);
  EXPECT_TRUE(
      half_up->is_schema);  // the frontend's default definition names the partition's number
}

TEST(MeasureTable, SpreadIsExactlyZeroForOneReplicaAndNaNWithoutTablets) {
  ConnectedCheck c(one_db({
      table("single", {partition("p", 1, 1, "1 MB")}, {"1 MB", "9 MB"}),
      table("no_tablets", {partition("p", 2, 3, "1 MB")}, json::array()),
      table("single_bad_tablet", {partition("p", 1, 1, "1 MB")}, {""}),
  }));
  const auto single = c.check->measure_table("app", "single", 1, 1, false);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->sqrt, 0.0);
  EXPECT_FALSE(std::signbit(single->sqrt));
  EXPECT_EQ(single->mean, 5.0);

  const auto none = c.check->measure_table("app", "no_tablets", 1, 1, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::isnan(none->mean));
  EXPECT_TRUE(std::isnan(none->sqrt));
  EXPECT_EQ(none->replica_counts, 6);

  // The tablet listing is still read with one replica, and its failure counts.
  EXPECT_THROW(c.check->measure_table("app", "single_bad_tablet", 1, 1, false), TableMeasureError);
}

TEST(MeasureTable, SkippedTablesAndTheStatementsTheyCost) {
  ConnectedCheck c(
      json{{"databases",
            {database("app",
                      {table("no_partitions", {}, {"1 MB"}),
                       table("no_definition", {partition("p", 3, 1, "1 MB")}, {"1 MB"}, nullptr),
                       table("null_definition", {partition("p", 3, 1, "1 MB")}, {"1 MB"})},
                      "1")}},
           {"overrides",
            {{{"sql", "show create table `app`.`no_definition`;"},
              {"error", {{"code", 1105}, {"message", "lost"}}}},
             override_rows("show create table `app`.`null_definition`;", {"Table", "Create Table"},
                           {{"null_definition", nullptr}})}}});
  c.take_output();
  EXPECT_FALSE(c.check->measure_table("app", std::nullopt, 3, 1, true));
  EXPECT_FALSE(c.check->measure_table("app", std::string(), 3, 1, true));
  EXPECT_EQ(c.take_statements(), std::vector<std::string>{});
  EXPECT_EQ(c.take_output(), "");

  EXPECT_FALSE(c.check->measure_table("app", "no_partitions", 3, 1, false));
  EXPECT_EQ(c.take_statements(),
            std::vector<std::string>{"show partitions from `app`.`no_partitions`;"});

  EXPECT_THROW(c.check->measure_table("app", "no_definition", 3, 1, false), TableMeasureError);
  EXPECT_EQ(c.take_statements(),
            (std::vector<std::string>{"show partitions from `app`.`no_definition`;",
                                      "show create table `app`.`no_definition`;"}));
  const std::string out = c.take_output();
  EXPECT_NE(out.find("1105"), std::string::npos) << out;

  EXPECT_THROW(c.check->measure_table("app", "null_definition", 3, 1, false), TableMeasureError);
  EXPECT_EQ(c.take_statements().size(), 2u);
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
