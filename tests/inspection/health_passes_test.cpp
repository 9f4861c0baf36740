// The two passes of BaseCheck against the simulated frontend.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster_fixture.h"
#include "utils/errors.h"

namespace {

using nlohmann::json;

// A table that both passes can measure without a failure: one partition with replication number 3
// and one bucket, and two tablets of readable size.
json ok_table(const std::string& name) {
  return table(name, {partition("p", 3, 1, "1 MB")}, {"1 MB", "1 MB"});
}

// A template because the two passes return different record types; both carry db_name and tb_name,
// which is all it needs.
template <class Record>
std::vector<std::string> names(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.db_name + "." + r.tb_name);
  return out;
}

// The line is printed when a database is begun and more follow, so three counted databases give
// 1/3 and 2/3 and the last one gives none.
TEST(TableHealthy, ProgressLinesBeforeEachDatabaseButTheLast) {
  ConnectedCheck c(
      json{{"databases",
            {database("a", {ok_table("t1")}, "1"), database("views", {typed("v", "VIEW")}, "2"),
             database("b", {ok_table("t2")}, "3"), database("c:c", {ok_table("t3")}, "4")}}});
  c.take_output();
  // The empty list asks for all databases, and the last argument turns on the DEBUG line that
  // comes with each statement of a table.
  const auto records = c.check->table_healthy(3, 1, {}, true);
  // The colon rule holds here as well: "c:c" is reported, and later queried, as "c".
  EXPECT_EQ(names(records), (std::vector<std::string>{"a.t1", "b.t2", "c.t3"}));
  // The database without OLAP tables does not count in the total.
  EXPECT_EQ(c.take_output(),
            "In progress............1/3\n"
            "DEBUG get_table_info sql is show partitions from `a`.`t1`;.\n"
            "DEBUG get_table_schema sql is show create table `a`.`t1`;.\n"
            "DEBUG get_tablet_info sql is show tablet from `a`.`t1`;.\n"
            "In progress............2/3\n"
            "DEBUG get_table_info sql is show partitions from `b`.`t2`;.\n"
            "DEBUG get_table_schema sql is show create table `b`.`t2`;.\n"
            "DEBUG get_tablet_info sql is show tablet from `b`.`t2`;.\n"
            "DEBUG get_table_info sql is show partitions from `c`.`t3`;.\n"
            "DEBUG get_table_schema sql is show create table `c`.`t3`;.\n"
            "DEBUG get_tablet_info sql is show tablet from `c`.`t3`;.\n");
}

// Naming "a" twice gives one database entry with four tables, so the total is 1 and no progress
// line is due.
TEST(TableHealthy, OneDatabasePrintsNoProgressAndDuplicatesCountOnce) {
  ConnectedCheck c(json{{"databases", {database("a", {ok_table("t1"), ok_table("t2")}, "1")}}});
  c.take_output();
  const auto records = c.check->table_healthy(3, 1, {"a", "a"}, false);
  EXPECT_EQ(names(records), (std::vector<std::string>{"a.t1", "a.t2", "a.t1", "a.t2"}));
  // The repeated table is measured afresh and must give a record equal to the first one.
  EXPECT_EQ(records[0], records[2]);
  EXPECT_EQ(c.take_output(), "");
}

// Two tables fail at different steps: "bad_tablet" has an empty tablet size, found only after all
// three statements, and "bad_definition" has its second statement refused. The first pass warns
// about each and still measures the three good tables.
TEST(TableHealthy, GuardPrintsTheRedLineAndGoesOn) {
  ConnectedCheck c(json{
      {"databases",
       {database(
            "a",
            {table("bad_tablet", {partition("p", 3, 1, "1 MB")}, {"1 MB", ""}), ok_table("t1"),
             table("bad_definition", {partition("p", 3, 1, "1 MB")}, {"1 MB"}), ok_table("t2")},
            "1"),
        database("b", {ok_table("t3")}, "2")}},
      {"overrides",
       {{{"sql", "show create table `a`.`bad_definition`;"},
         {"error", {{"code", 1105}, {"message", "lost"}}}}}}});
  c.take_output();
  // Forgets what was received so far, so that the count at the end covers the pass alone.
  c.take_statements();
  const auto records = c.check->table_healthy(3, 1, {}, false);
  EXPECT_EQ(names(records), (std::vector<std::string>{"a.t1", "a.t2", "b.t3"}));
  const std::string out = c.take_output();
  // "bad_tablet" is the first table of the first database, so its red line comes right after the
  // progress line.
  const std::string first =
      "In progress............1/2\n" + red_line("Failed to get info of db.table a.bad_tablet.");
  EXPECT_EQ(out.substr(0, first.size()), first) << out;
  // The definition failure: the statement's own line, then the red line.
  const size_t failed = out.find("1105");
  // Searched for by position, because the text of the line about the refused statement is not
  // fixed here beyond its error code.
  const size_t guard = out.find(red_line("Failed to get info of db.table a.bad_definition."));
  ASSERT_NE(failed, std::string::npos) << out;
  ASSERT_NE(guard, std::string::npos) << out;
  EXPECT_LT(failed, guard);
  // Nothing may follow the last red line: "b" is the last database, so it has no progress line,
  // and its table is measured in silence.
  EXPECT_EQ(out.substr(guard + red_line("Failed to get info of db.table a.bad_definition.").size()),
            "")
      << out;

  // Three statements per measured table, two for the definition failure
  // (its tablets are not asked for), plus the catalog.
  const auto statements = c.take_statements();
  // In order: 1 for the databases, 2 for their tables, 3 for bad_tablet, 3 for t1, 2 for
  // bad_definition, 3 for t2 and 3 for t3, which makes 17.
  EXPECT_EQ(statements.size(), 1 + 2 + 3 + 3 + 2 + 3 + 3u);
  EXPECT_EQ(
      std::count(statements.begin(), statements.end(), "show tablet from `a`.`bad_definition`;"),
      0);
}

// The size "12 mb" has its unit in small letters and cannot be read. A partition row that cannot
// be read ends even the first pass, unlike a bad tablet size or a refused definition.
TEST(TableHealthy, PartitionFailureIsNotGuarded) {
  ConnectedCheck c(json{
      {"databases",
       {database("a", {table("broken", {partition("p", 3, 1, "12 mb")}, {"1 MB"}), ok_table("t")},
                 "1")}}});
  c.take_output();
  EXPECT_THROW(c.check->table_healthy(3, 1, {}, false), RunAborted);
  // The red line about the partitions is the whole output: the usual "Failed to get info" line
  // does not follow, and the table after it is not reached.
  EXPECT_EQ(c.take_output(), red_line("Failed to get partitions of db.table a.broken, sql is: show "
                                      "partitions from `a`.`broken`;."));
}

// A table without partitions and a table whose partition statement is refused are both left out
// after that one statement, with no record and no red line.
TEST(TableHealthy, SkippedTablesPrintNothingAndCostOneStatement) {
  ConnectedCheck c(
      json{{"databases",
            {database("a",
                      {table("empty", {}, {"1 MB"}),
                       table("refused", {partition("p", 3, 1, "1 MB")}, {"1 MB"}), ok_table("t")},
                      "1")}},
           {"overrides",
            {{{"sql", "show partitions from `a`.`refused`;"},
              {"error", {{"code", 1146}, {"message", "gone"}}}}}}});
  c.take_output();
  c.take_statements();
  const auto records = c.check->table_healthy(3, 1, {"a"}, true);
  EXPECT_EQ(names(records), std::vector<std::string>{"a.t"});
  const std::string out = c.take_output();
  const std::string expected_start =
      "DEBUG get_table_info sql is show partitions from `a`.`empty`;.\n"
      "DEBUG get_table_info sql is show partitions from `a`.`refused`;.\n";
  // The two DEBUG lines follow each other directly, so nothing is printed between the skipped
  // tables, not even for the refused statement.
  EXPECT_EQ(out.substr(0, expected_start.size()), expected_start) << out;
  EXPECT_EQ(out.find("Failed"), std::string::npos) << out;
  // 2 for the catalog, 1 for each skipped table and 3 for "t", 8 in all.
  EXPECT_EQ(c.take_statements().size(), 2 + 1 + 1 + 3u);
}

// The second pass takes no list of names and goes through every database that is not on the skip
// list, which leaves out "information_schema" here.
TEST(ReplicaHealthy, AllDatabasesWithoutProgress) {
  ConnectedCheck c(json{
      {"databases",
       {database("a", {ok_table("t1")}, "1"), database("information_schema", {ok_table("x")}, "2"),
        database("b", {ok_table("t2")}, "3"), database("c", {ok_table("t3")}, "4")}}});
  c.take_output();
  // The tables have replication number 3 and the pass asks for 1, yet each has a record: a table
  // without matching partitions is still reported.
  const auto records = c.check->replica_healthy(1, 1, false);
  EXPECT_EQ(names(records), (std::vector<std::string>{"a.t1", "b.t2", "c.t3"}));
  EXPECT_EQ(c.take_output(), "");
}

// The second pass has no tolerance for a table it cannot measure. The empty tablet size of "bad"
// ends it, and the record already made for "t1" is not returned.
TEST(ReplicaHealthy, TableFailureEndsTheRun) {
  ConnectedCheck c(
      json{{"databases",
            {database("a", {ok_table("t1"), table("bad", {partition("p", 3, 1, "1 MB")}, {""})},
                      "1")}}});
  c.take_output();
  // Caught by hand because the message matters too: it has to name both the table and the column
  // that could not be read.
  try {
    c.check->replica_healthy(3, 1, false);
    FAIL() << "no RunError";
  } catch (const RunError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("a.bad"), std::string::npos) << message;
    EXPECT_NE(message.find("DataSize"), std::string::npos) << message;
  }
  // The second pass prints no red line of its own; the failure is told only by the exception.
  EXPECT_EQ(c.take_output(), "");

  // The same cluster in the first pass: a red line, and the pass goes on.
  c.check->table_healthy(3, 1, {}, false);
  // The same check object goes on working after the exception, and the tolerant pass reports the
  // same table by a line.
  EXPECT_EQ(c.take_output(), red_line("Failed to get info of db.table a.bad."));
}

// The definition and the partition listing are made to disagree, which shows that is_schema comes
// from the definition alone and the partition list from the rows alone.
TEST(ReplicaHealthy, IsSchemaIsDecidedPerTable) {
  ConnectedCheck c(json{{"databases",
                         {database("a",
                                   {table("declares", {partition("p", 1, 1, "1 MB")}, {"1 MB"},
                                          R"(PROPERTIES ("replication_num" = "3"))"),
                                    table("other", {partition("p", 3, 1, "1 MB")}, {"1 MB"},
                                          R"(PROPERTIES ("replication_num" = "1"))")},
                                   "1")}}});
  // For the number 3, "declares" has it in its definition but its partition has 1, so its list is
  // empty. "other" is the reverse: is_schema is false and "p" is listed with 1 MB, that is 1048576
  // bytes.
  const auto records = c.check->replica_healthy(3, 1, false);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].is_schema);
  EXPECT_TRUE(records[0].replica_partitions.empty());
  EXPECT_FALSE(records[1].is_schema);
  EXPECT_EQ(records[1].replica_partitions, (ReplicaPartitionList{{"p", 1024.0 * 1024.0}}));
}

// The first pass keeps what KeptDetail asks for of each table and nothing
// else; the second keeps its own record, whatever the first was asked.
TEST(HealthPasses, EachPassKeepsWhatItIsAskedFor) {
  // Partitions p1 and p3 have the number asked for and p2 does not, so the matching partitions are
  // a true part of the whole list and the two cannot be mixed up.
  ConnectedCheck c(
      json{{"databases",
            {database("a",
                      {table("t",
                             {partition("p1", 3, 2, "4 MB"), partition("p2", 1, 2, "2 MB"),
                              partition("p3", 3, 2, "1 MB")},
                             {"1 MB", "2 MB", "3 MB"})},
                      "1")}}});
  // Taken before any call of set_kept_detail, so this is the record with everything kept, from
  // which the expected ones are made. The assertions after it make sure that each detail has
  // content, since leaving out an empty one would show nothing.
  const TableHealthRecord whole = c.check->table_healthy(3, 1, {}, false).at(0);
  ASSERT_EQ(whole.replica_partitions, (std::vector<std::string>{"p1", "p3"}));
  ASSERT_EQ(whole.figures.size_profile.size(), 3u);
  ASSERT_EQ(whole.partitions.size(), 3u);
  ASSERT_FALSE(whole.figures.backend_bytes.empty());
  ASSERT_TRUE(whole.figures.backend_max_to_mean);

  // Works on a copy of the full record and clears only what the given function clears, so a
  // comparison also catches a detail that went missing unasked.
  const auto without = [&](auto leave_out) {
    TableHealthRecord record = whole;
    leave_out(record);
    return record;
  };
  struct Case {
    KeptDetail kept;
    TableHealthRecord expected;
  };
  // The settings are switched off one at a time and then all together, so a setting that also
  // affects another detail is noticed.
  const std::vector<Case> cases = {
      {KeptDetail{}, whole},
      {KeptDetail{.replica_partitions = false},
       without([](TableHealthRecord& r) { r.replica_partitions.clear(); })},
      {KeptDetail{.partitions = false},
       without([](TableHealthRecord& r) { r.partitions.clear(); })},
      // The backend balance is a figure of its own, kept either way.
      {KeptDetail{.backend_bytes = false},
       without([](TableHealthRecord& r) { r.figures.backend_bytes.clear(); })},
      {KeptDetail{.size_profile = false},
       without([](TableHealthRecord& r) { r.figures.size_profile.clear(); })},
      {KeptDetail{.replica_partitions = false,
                  .partitions = false,
                  .backend_bytes = false,
                  .size_profile = false},
       without([](TableHealthRecord& r) {
         r.replica_partitions.clear();
         r.partitions.clear();
         r.figures.backend_bytes.clear();
         r.figures.size_profile.clear();
       })},
  };
  // The partitions with the replication number, in listing order, with the
  // sizes of their rows.
  const ReplicaTableRecord second{
      .db_name = "a",
      .tb_name = "t",
      .is_schema = whole.is_schema,
      .replica_partitions = {{"p1", 4 * 1024.0 * 1024.0}, {"p3", 1024.0 * 1024.0}}};
  // One check runs through all the cases, so each setting must replace the one before it
  // completely and leave nothing behind.
  for (size_t i = 0; i < cases.size(); ++i) {
    c.check->set_kept_detail(cases[i].kept);
    EXPECT_EQ(c.check->table_healthy(3, 1, {}, false).at(0), cases[i].expected) << i;
    // The expected record is the same in every round, including the last, where the first pass
    // drops its own list of replica partitions.
    EXPECT_EQ(c.check->replica_healthy(3, 1, false).at(0), second) << i;
  }
}

}  // namespace
