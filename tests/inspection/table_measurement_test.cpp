// Measuring one table, in-process: the three statements answered by a fake,
// so each case shows what the measurement makes of the rows it is handed.
// What only the wire shows (the connection's failure lines, listings that
// break off part way) stays in measurements_test.cpp.

#include "inspection/table_measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fake_statements.h"
#include "utils/errors.h"

namespace {

// Sizes in the listings count in powers of 1024, so 1 MB is 1048576 bytes.
constexpr double kMB = 1048576.0;
// Partition and tablet cells are looked up by these names, while the definition is read by
// position; tests swap in other column lists to show what a missing or repeated name does.
const std::vector<std::string> kPartitionColumns = {"PartitionName", "ReplicationNum", "Buckets",
                                                    "DataSize"};
const std::vector<std::string> kTabletColumns = {"TabletId", "BackendId", "DataSize"};
const std::vector<std::string> kDefinitionColumns = {"Table", "Create Table"};

// The fake is given its answers by statement text, so these helpers must spell a statement exactly
// as the measurement sends it, down to the quoting and the final semicolon. The database is `app`
// throughout.
std::string partitions_sql(const std::string& table) {
  return "show partitions from " + qualified_name("app", table) + ";";
}
std::string definition_sql(const std::string& table) {
  return "show create table " + qualified_name("app", table) + ";";
}
std::string tablets_sql(const std::string& table) {
  return "show tablet from " + qualified_name("app", table) + ";";
}

// One table's three listings, answered by a fake, measured with the given
// settings; prints into a string.
struct Measured {
  // The settings are the replica number asked about, the bucket and the debug switch. By default
  // partitions with 3 replicas match and nothing is echoed.
  explicit Measured(PassSettings settings = PassSettings{3, 1, false})
      : measurement(runner, console, settings) {}

  // Prepares all three answers that a full measurement needs. The default definition carries the
  // quoted replica property that makes `is_schema` true; passing no definition puts a null into
  // that cell.
  void table(const std::string& name, std::vector<Cells> partitions, std::vector<Cells> tablets,
             const std::optional<std::string>& definition = R"(("replication_num" = "3"))") {
    statements.answer(partitions_sql(name), kPartitionColumns, std::move(partitions));
    statements.answer(definition_sql(name), kDefinitionColumns, {{name, definition}});
    std::vector<Cells> rows;
    int id = 0;
    for (Cells& row : tablets) {
      ++id;
      // A row of one cell is shorthand for a size: {{"1 MB"}, {"2 MB"}} becomes tablets 1 and 2 on
      // backend 10001. Longer rows are passed on as they are.
      rows.push_back(row.size() == 1 ? Cells{std::to_string(id), "10001", row[0]} : row);
    }
    statements.answer(tablets_sql(name), kTabletColumns, std::move(rows));
  }

  // Empties the stream as well, so a later check sees only what was printed since this call.
  std::string take_output() {
    std::string text = out.str();
    out.str("");
    return text;
  }

  // Members are built in the order of declaration, and the later ones are constructed from the
  // earlier: the console from the stream, the runner from the fake and the console, the
  // measurement from the runner and the console. Reordering them would hand out objects that do
  // not exist yet.
  FakeStatements statements;
  std::ostringstream out;
  Console console{out};
  StatementRunner runner{statements, console};
  TableMeasurement measurement;
};

// Covers the accepted size forms together: an empty or null size counts as zero bytes, and blanks
// around " 2 MB " are ignored. p5 has no buckets, so it adds no replicas but can still match by
// its replica number.
void answer_five_partitions(FakeStatements& statements) {
  statements.answer(partitions_sql("t"), kPartitionColumns,
                    {{"p1", "3", "8", "1.5 GB"},
                     {"p2", "1", "4", ""},
                     {"p3", "3", "2", std::nullopt},
                     {"p4", "2", "5", "512 KB"},
                     {"p5", "1", "0", " 2 MB "}});
}

TEST(TableMeasurementPartitions, SumsReplicasSizesAndMatchingPartitions) {
  Measured m;
  answer_five_partitions(m.statements);
  const PartitionSummary three = m.measurement.partitions("app", "t");
  // Replicas are the replication number times the buckets, summed over all partitions whether they
  // match or not: 24 + 4 + 6 + 10 + 0 = 44.
  EXPECT_EQ(three.replica_counts, 24 + 4 + 6 + 10 + 0);
  // 1610612736 + 524288 + 2097152 bytes; p2 and p3 add nothing.
  EXPECT_EQ(three.data_size, 1.5 * 1073741824.0 + 512 * 1024.0 + 2 * kMB);
  EXPECT_EQ(three.replica_partition, (std::vector<std::string>{"p1", "p3"}));

  // The replica asked about picks the partitions; the bucket changes nothing.
  for (const auto& [replica, bucket, expected] : std::vector<
           std::tuple<std::optional<int64_t>, std::optional<int64_t>, std::vector<std::string>>>{
           {1, 1, {"p2", "p5"}}, {1, 99, {"p2", "p5"}}, {std::nullopt, std::nullopt, {}}}) {
    // Without a replica number no partition matches, yet the totals stay the same.
    Measured other(PassSettings{replica, bucket, false});
    answer_five_partitions(other.statements);
    const PartitionSummary summary = other.measurement.partitions("app", "t");
    EXPECT_EQ(summary.replica_partition, expected);
    EXPECT_EQ(summary.replica_counts, three.replica_counts);
  }
  EXPECT_EQ(m.take_output(), "");
  EXPECT_EQ(m.statements.take_received(), std::vector<std::string>{partitions_sql("t")});
}

TEST(TableMeasurementPartitions, FailedOrEmptyListingGivesZeroReplicasAndAFailedStatement) {
  Measured m;
  m.statements.answer(partitions_sql("none"), kPartitionColumns, {});
  // Rows that came before the failure count for nothing, even unreadable ones.
  m.statements.fail(partitions_sql("gone"),
                    failure(1146, "query failed: error 1146: no such table"), kPartitionColumns,
                    {{"p", "3", "1", "1 MB"}, {"bad", "x", "1", "1 MB"}});
  // A listing that succeeds with no rows is a valid answer and leaves no problem behind, unlike
  // the failed one below with the same zero count.
  EXPECT_EQ(m.measurement.partitions("app", "none").replica_counts, 0);
  EXPECT_TRUE(m.console.take_problems().empty());

  // The rows are dropped before they are read. Otherwise the first would give 3 replicas, and the
  // "x" in the second would end the run.
  const PartitionSummary gone = m.measurement.partitions("app", "gone");
  EXPECT_EQ(gone.replica_counts, 0);
  EXPECT_EQ(gone.data_size, 0.0);
  const std::vector<Problem> problems = m.console.take_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].kind, Problem::Kind::statement_failed);
  EXPECT_EQ(problems[0].database, "app");
  EXPECT_EQ(problems[0].table, "gone");
  EXPECT_EQ(problems[0].message, "query failed: error 1146: no such table");
  // Tells a failure that concerns one table from one in reading the catalog.
  EXPECT_FALSE(problems[0].catalog_statement);
  // The connection printed the failure; the measurement prints nothing more.
  EXPECT_EQ(m.take_output(), "");
  // An error from the server does not by itself mean that the connection is gone, so later
  // statements may still be sent.
  EXPECT_FALSE(m.runner.connection_lost());
}

TEST(TableMeasurementPartitions, UnreadableRowsPrintTheRedLineAndAbort) {
  struct Case {
    std::string name;
    std::vector<std::string> columns;
    std::vector<Cells> rows;
  };
  // A single blank is unreadable although an empty size counts as zero. The overflow cases exceed
  // 64 bits in two places: 9223372036854775807 * 2 in one partition's product, and
  // 9223372036854775807 + 1 in the sum over partitions. The name cases use 3 replicas because a
  // name is needed only when the partition matches.
  const std::vector<Case> cases = {
      {"blank_size", kPartitionColumns, {{"p", "3", "1", " "}}},
      {"lower_case_unit", kPartitionColumns, {{"p", "3", "1", "12 mb"}}},
      {"null_replication", kPartitionColumns, {{"p", std::nullopt, "1", "1 MB"}}},
      {"word_buckets", kPartitionColumns, {{"p", "3", "ten", "1 MB"}}},
      {"fraction_buckets", kPartitionColumns, {{"p", "3", "1.5", "1 MB"}}},
      {"null_name_matched", kPartitionColumns, {{std::nullopt, "3", "1", "1 MB"}}},
      {"second_row_bad", kPartitionColumns, {{"p1", "3", "1", "1 MB"}, {"p2", "3", "1", "x"}}},
      {"overflow", kPartitionColumns, {{"p", "9223372036854775807", "2", "1 MB"}}},
      {"sum_overflow",
       kPartitionColumns,
       {{"p", "1", "9223372036854775807", "1 MB"}, {"q", "1", "1", "1 MB"}}},
      {"no_buckets_column", {"PartitionName", "ReplicationNum", "DataSize"}, {{"p", "1", "1 MB"}}},
      {"no_size_column", {"PartitionName", "ReplicationNum", "Buckets"}, {{"p", "1", "1"}}},
      {"no_name_column_matched", {"ReplicationNum", "Buckets", "DataSize"}, {{"3", "1", "1 MB"}}},
      {"short_row", kPartitionColumns, {{"p", "3"}}},
  };
  for (const auto& k : cases) {
    Measured m;
    m.statements.answer(partitions_sql(k.name), k.columns, k.rows);
    // RunAborted, not TableMeasureError: partition rows that cannot be read end the whole run, not
    // just this table.
    EXPECT_THROW(m.measurement.partitions("app", k.name), RunAborted) << k.name;
    EXPECT_EQ(m.take_output(), "\x1b[31mFailed to get partitions of db.table app." + k.name +
                                   ", sql is: " + partitions_sql(k.name) + ".\x1b[0m\n")
        << k.name;
    // The run ends: the line stands for no problem of the report.
    EXPECT_TRUE(m.console.take_problems().empty()) << k.name;
  }
}

TEST(TableMeasurementPartitions, PartitionNameIsReadOnlyForMatchingPartitions) {
  Measured m;
  // The listing has no name column, which aborts the run when a partition matches. With 2 replicas
  // against the 3 asked about, the name is never needed, and 2 * 4 = 8 replicas are counted.
  m.statements.answer(partitions_sql("t"), {"ReplicationNum", "Buckets", "DataSize"},
                      {{"2", "4", "1 KB"}});
  const PartitionSummary summary = m.measurement.partitions("app", "t");
  EXPECT_EQ(summary.replica_counts, 8);
  EXPECT_EQ(summary.data_size, 1024.0);
}

TEST(TableMeasurementStatements, QualifiedNamesInOrderAndDebugEchoes) {
  Measured quiet;
  // The backtick in the name must be doubled inside the quotes, or the quoted name would end early
  // and the statement would break.
  quiet.table("we`ird", {{"p", "3", "2", "1 MB"}}, {{"1 MB"}});
  ASSERT_TRUE(quiet.measurement.measure("app", "we`ird"));
  EXPECT_EQ(quiet.take_output(), "");
  // The statement text is written out here instead of coming from the helpers, so a mistake in the
  // shared quoting cannot hide on both sides.
  EXPECT_EQ(quiet.statements.take_received(),
            (std::vector<std::string>{"show partitions from `app`.`we``ird`;",
                                      "show create table `app`.`we``ird`;",
                                      "show tablet from `app`.`we``ird`;"}));

  // Each echo comes with its own statement, in the order sent; the sets of statements do not
  // differ between the two modes.
  Measured debug(PassSettings{3, 1, true});
  debug.table("plain", {{"p", "3", "2", "1 MB"}}, {{"1 MB"}});
  ASSERT_TRUE(debug.measurement.measure("app", "plain"));
  EXPECT_EQ(debug.take_output(),
            "DEBUG get_table_info sql is show partitions from `app`.`plain`;.\n"
            "DEBUG get_table_schema sql is show create table `app`.`plain`;.\n"
            "DEBUG get_tablet_info sql is show tablet from `app`.`plain`;.\n");
}

TEST(TableMeasurementDefinition, FirstRowByPosition) {
  Measured m;
  // Two columns share a name and a second row follows; reading by position keeps the whole first
  // row and ignores the rest.
  m.statements.answer(definition_sql("t"), {"Table", "Create Table", "Create Table"},
                      {{"t", "first", "second"}, {"x", "y", "z"}});
  m.statements.answer(definition_sql("n"), kDefinitionColumns, {{"n", std::nullopt}});
  m.statements.answer(definition_sql("e"), kDefinitionColumns, {});
  EXPECT_EQ(m.measurement.definition("app", "t"), (Cells{"t", "first", "second"}));
  // A null definition is handed back as it is; `measure` is where it becomes a failure. No row at
  // all already fails here.
  EXPECT_EQ(m.measurement.definition("app", "n"), (Cells{"n", std::nullopt}));
  EXPECT_THROW(m.measurement.definition("app", "e"), TableMeasureError);
}

TEST(TableMeasurementTablets, SizesInListingOrderWithBackendTotals) {
  Measured m;
  // Sizes are kept in listing order, not grouped by backend or sorted. A number without a unit is
  // bytes, so "100" stays 100.
  m.statements.answer(tablets_sql("t"), kTabletColumns,
                      {{"1", "10002", "1 MB"},
                       {"2", "10001", "512 KB"},
                       {"3", "10002", "0B"},
                       {"4", "10001", "100"}});
  const TabletFiguresBuilder tablets = m.measurement.tablets("app", "t");
  EXPECT_EQ(std::vector<double>(tablets.sizes().begin(), tablets.sizes().end()),
            (std::vector<double>{kMB, 512 * 1024.0, 0, 100}));

  // The later of two same-named columns wins.
  m.statements.answer(tablets_sql("twice"), {"DataSize", "Id", "DataSize"},
                      {{"bad", "1", "1 KB"}, {"worse", "2", "2 KB"}});
  // "bad" and "worse" would fail if the first DataSize column were read. The listing also lacks
  // the tablet and backend columns, and its sizes are still taken.
  const TabletFiguresBuilder twice = m.measurement.tablets("app", "twice");
  EXPECT_EQ(std::vector<double>(twice.sizes().begin(), twice.sizes().end()),
            (std::vector<double>{1024.0, 2048.0}));
}

TEST(TableMeasurementTablets, UnreadableSizesAreTableFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> columns;
    std::vector<Cells> rows;
  };
  // An empty or null size is refused here, while in a partition listing it counts as zero.
  const std::vector<Case> cases = {
      {"empty", kTabletColumns, {{"1", "1", "1 MB"}, {"2", "1", ""}}},
      {"null", kTabletColumns, {{"1", "1", std::nullopt}}},
      {"blank", kTabletColumns, {{"1", "1", " "}}},
      {"lower", kTabletColumns, {{"1", "1", "3 kb"}}},
      {"no_column", {"TabletId", "RowCount"}, {{"1", "0"}}},
  };
  for (const auto& k : cases) {
    Measured m;
    m.statements.answer(tablets_sql(k.name), k.columns, k.rows);
    // TableMeasureError leaves the printing to the caller, which is why the output stays empty;
    // bad partition rows print their own line and abort.
    EXPECT_THROW(m.measurement.tablets("app", k.name), TableMeasureError) << k.name;
    EXPECT_EQ(m.take_output(), "") << k.name;
  }
}

TEST(TableMeasurementRecord, FiguresRoundedToMegabytes) {
  Measured m;
  // The property name is in upper case and still counts for `is_schema`. The next table writes its
  // number without quotes, which does not.
  m.table("spread", {{"p1", "3", "1", "2.675 MB"}, {"p2", "1", "2", ""}},
          {{"1 MB"}, {"2 MB"}, {"3 MB"}, {"4 MB"}}, R"(PROPERTIES ("REPLICATION_NUM" = "3"))");
  m.table("half_down", {{"p", "3", "1", "128 KB"}}, {{"128 KB"}},
          R"(PROPERTIES ("replication_num" = 3))");
  m.table("half_up", {{"p", "3", "1", "384 KB"}}, {{"384 KB"}, {"384 KB"}});

  const auto spread = m.measurement.measure("app", "spread");
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->db_name, "app");
  EXPECT_EQ(spread->tb_name, "spread");
  // 2.675 is stored slightly below the half, so it rounds down to 2.67. The byte figure below is
  // not rounded, and multiplying by a power of two is exact, so plain equality is enough.
  EXPECT_EQ(spread->data_size, 2.67);
  EXPECT_EQ(spread->data_size_bytes, 2.675 * kMB);
  // 3 * 1 + 1 * 2; the matching partition list further down holds only p1.
  EXPECT_EQ(spread->replica_counts, 5);
  EXPECT_EQ(spread->mean, 2.5);
  // The sizes 1 to 4 lie 1.5, 0.5, 0.5 and 1.5 from their mean of 2.5. The squares add up to 5,
  // divided by one less than the count: 5 / 3, whose root is about 1.291.
  EXPECT_EQ(spread->sqrt, 1.29);  // sqrt(5/3)
  EXPECT_EQ(spread->figures.tablet_count, 4);
  EXPECT_EQ(spread->replica_partitions, std::vector<std::string>{"p1"});
  EXPECT_TRUE(spread->is_schema);

  const auto half_down = m.measurement.measure("app", "half_down");
  ASSERT_TRUE(half_down);
  // 128 KB is exactly 0.125 MB and 384 KB exactly 0.375 MB. Exact halves go to the even digit, so
  // the first rounds down to 0.12 and the second up to 0.38.
  EXPECT_EQ(half_down->data_size, 0.12);
  EXPECT_EQ(half_down->mean, 0.12);
  EXPECT_TRUE(std::isnan(half_down->sqrt));  // one tablet, several replicas
  EXPECT_FALSE(half_down->is_schema);        // the number is not quoted

  const auto half_up = m.measurement.measure("app", "half_up");
  ASSERT_TRUE(half_up);
  EXPECT_EQ(half_up->data_size, 0.38);
  EXPECT_EQ(half_up->mean, 0.38);
  // Two equal tablets give a true zero spread, where the single tablet above has no spread to
  // compute.
  EXPECT_EQ(half_up->sqrt, 0.0);
  EXPECT_TRUE(half_up->is_schema);
}

TEST(TableMeasurementRecord, SpreadIsExactlyZeroForOneReplicaAndNaNWithoutTablets) {
  Measured m(PassSettings{1, 1, false});
  // One replica times one bucket gives a replica count of 1, which fixes the spread at zero. The
  // two listed tablets would otherwise give the root of 32, about 5.66.
  m.table("single", {{"p", "1", "1", "1 MB"}}, {{"1 MB"}, {"9 MB"}});
  m.table("no_tablets", {{"p", "2", "3", "1 MB"}}, {});
  m.table("single_bad_tablet", {{"p", "1", "1", "1 MB"}}, {{""}});

  const auto single = m.measurement.measure("app", "single");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->sqrt, 0.0);
  // Negative zero compares equal to zero, so the sign needs a check of its own.
  EXPECT_FALSE(std::signbit(single->sqrt));
  EXPECT_EQ(single->mean, 5.0);

  const auto none = m.measurement.measure("app", "no_tablets");
  // A table without tablets still yields a record: its mean and spread are NaN, but the 2 * 3
  // replicas come from the partitions and stay valid.
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::isnan(none->mean));
  EXPECT_TRUE(std::isnan(none->sqrt));
  EXPECT_EQ(none->replica_counts, 6);

  // The tablet listing is still read with one replica, and its failure counts.
  EXPECT_THROW(m.measurement.measure("app", "single_bad_tablet"), TableMeasureError);
}

TEST(TableMeasurementRecord, SkippedTablesAndTheStatementsTheyCost) {
  // Debug is on so that silence for the unnamed tables means that no statement was even prepared
  // for echoing.
  Measured m(PassSettings{3, 1, true});
  m.statements.answer(partitions_sql("no_partitions"), kPartitionColumns, {});
  m.table("no_definition", {{"p", "3", "1", "1 MB"}}, {{"1 MB"}});
  // Replaces the definition answer set just above; the other two statements of the table would
  // still succeed.
  m.statements.fail(definition_sql("no_definition"), failure(1105, "query failed: lost"));
  m.table("null_definition", {{"p", "3", "1", "1 MB"}}, {{"1 MB"}}, std::nullopt);

  // A null or empty name costs no statement and prints nothing, debug or not.
  EXPECT_FALSE(m.measurement.measure("app", std::nullopt));
  EXPECT_FALSE(m.measurement.measure("app", std::string()));
  EXPECT_EQ(m.statements.take_received(), std::vector<std::string>{});
  EXPECT_EQ(m.take_output(), "");

  // A table with no partitions is skipped after its first statement: no record, but no exception
  // either.
  EXPECT_FALSE(m.measurement.measure("app", "no_partitions"));
  EXPECT_EQ(m.statements.take_received(),
            std::vector<std::string>{partitions_sql("no_partitions")});

  // The definition comes before the tablets, so its failure saves the tablet statement.
  EXPECT_THROW(m.measurement.measure("app", "no_definition"), TableMeasureError);
  EXPECT_EQ(
      m.statements.take_received(),
      (std::vector<std::string>{partitions_sql("no_definition"), definition_sql("no_definition")}));
  // Only the failed definition is on record; the table without partitions left no problem.
  EXPECT_EQ(m.console.take_problems().size(), 1u);

  // The statement itself succeeds here, but a null definition is refused just the same and the
  // tablets are not asked for.
  EXPECT_THROW(m.measurement.measure("app", "null_definition"), TableMeasureError);
  EXPECT_EQ(m.statements.take_received().size(), 2u);
}

TEST(TableMeasurementRecord, ALostConnectionIsNotedFromTheStatuses) {
  Measured m;
  m.table("t", {{"p", "3", "1", "1 MB"}}, {{"1 MB"}});
  // The final flag marks the connection as lost. The row that arrived before the break would give
  // a mean of 1 if it were kept.
  m.statements.fail(tablets_sql("t"), failure(2013, "query failed: error 2013: lost", true),
                    kTabletColumns, {{"1", "1", "1 MB"}});
  const auto record = m.measurement.measure("app", "t");
  ASSERT_TRUE(record);  // the failed listing counts as empty: no sizes survive
  EXPECT_TRUE(std::isnan(record->mean));
  // The loss does not surface as an exception from `measure`, so a caller has to ask the runner
  // before going on to the next table.
  EXPECT_TRUE(m.runner.connection_lost());
  const std::vector<Problem> problems = m.console.take_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].connection_lost);
}

}  // namespace
