// The pass in-process: its order, progress lines, filter and the policy for
// a table that cannot be measured, over statements answered by a fake. The
// pool and the taking over after a lost connection need further
// connections and stay in health_passes_test.cpp.

#include "inspection/health_pass.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fake_statements.h"
#include "utils/errors.h"

namespace {

// Answers the three listings of a table with one partition and one tablet;
// `definition` absent gives an empty definition listing, which the
// measurement cannot read.
void answer_table(FakeStatements& statements, const std::string& db, const std::string& table,
                  bool definition = true) {
  const std::string name = qualified_name(db, table);
  statements.answer("show partitions from " + name + ";",
                    {"PartitionName", "ReplicationNum", "Buckets", "DataSize"},
                    {{"p", "3", "1", "1 MB"}});
  statements.answer(
      "show create table " + name + ";", {"Table", "Create Table"},
      definition ? std::vector<Cells>{{table, "CREATE TABLE x"}} : std::vector<Cells>{});
  statements.answer("show tablet from " + name + ";", {"TabletId", "DataSize"}, {{"1", "1 MB"}});
}

struct Pass {
  explicit Pass(HealthPass::Rules rules, bool colour = true)
      : console(out, colour), pass(measurement, console, rules) {}

  std::vector<std::string> names(const std::vector<TableHealthRecord>& records) {
    std::vector<std::string> found;
    for (const auto& record : records) found.push_back(record.db_name + "." + record.tb_name);
    return found;
  }

  FakeStatements statements;
  std::ostringstream out;
  Console console;
  StatementRunner runner{statements, console};
  TableMeasurement measurement{runner, console, PassSettings{3, 1, false}};
  HealthPass pass;
};

const HealthPass::Rules kFirstPass{true, HealthPass::TableFailures::tolerate};
const HealthPass::Rules kSecondPass{false, HealthPass::TableFailures::end_run};

TEST(HealthPassInProcess, CatalogOrderProgressLinesAndTheFilter) {
  Pass first(kFirstPass);
  TableMap tables;
  tables["b"] = {"t2", "t1"};
  tables["a"] = {"kept", "left_out", std::nullopt};
  tables["c"] = {"t"};
  for (const auto& [db, table] : std::vector<std::pair<std::string, std::string>>{
           {"b", "t2"}, {"b", "t1"}, {"a", "kept"}, {"c", "t"}})
    answer_table(first.statements, db, table);
  first.pass.set_filter(TableFilter({}, {"a.left_out"}));

  const std::vector<TableHealthRecord> records = first.pass.run(tables);
  // Catalog order, unsorted; the null name is skipped, the filtered table
  // gets no statement; a progress line at each database but the last.
  EXPECT_EQ(first.names(records), (std::vector<std::string>{"b.t2", "b.t1", "a.kept", "c.t"}));
  EXPECT_EQ(first.out.str(), "In progress............1/3\nIn progress............2/3\n");
  for (const std::string& sql : first.statements.take_received())
    EXPECT_EQ(sql.find("left_out"), std::string::npos) << sql;

  Pass second(kSecondPass);
  answer_table(second.statements, "c", "t");
  TableMap one;
  one["c"] = {"t"};
  EXPECT_EQ(second.names(second.pass.run(one)), std::vector<std::string>{"c.t"});
  EXPECT_EQ(second.out.str(), "");
}

TEST(HealthPassInProcess, AnUnreadableTableIsWarnedAboutInTheFirstPassAndEndsTheSecond) {
  TableMap tables;
  tables["app"] = {"bad", "good"};
  for (const bool colour : {true, false}) {
    Pass first(kFirstPass, colour);
    answer_table(first.statements, "app", "bad", /*definition=*/false);
    answer_table(first.statements, "app", "good");
    EXPECT_EQ(first.names(first.pass.run(tables)), std::vector<std::string>{"app.good"});
    const std::string line = "Failed to get info of db.table app.bad.";
    EXPECT_EQ(first.out.str(), colour ? "\x1b[31m" + line + "\x1b[0m\n" : line + "\n");
    const std::vector<Problem> problems = first.console.take_problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Problem::Kind::table_unreadable);
    EXPECT_EQ(problems[0].table, "bad");
    EXPECT_EQ(problems[0].message, line);
  }

  Pass second(kSecondPass);
  answer_table(second.statements, "app", "bad", /*definition=*/false);
  try {
    second.pass.run(tables);
    ADD_FAILURE() << "the second pass went on";
  } catch (const RunError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot measure table app.bad: ", 0), 0u)
        << error.what();
  }
  // No statement for the table after the one that ended the run.
  for (const std::string& sql : second.statements.take_received())
    EXPECT_EQ(sql.find("good"), std::string::npos) << sql;
}

// A table's statement that times out costs that table alone, in both
// passes: its red line, then the pass logs its own connection in again (the
// login prints its line) and goes on. The table after a time-out that times
// out too is not followed by a login, nor is any after it in that run of
// time-outs.
struct TimeOutCase {
  const char* name;
  std::vector<std::string> timing_out;  // tables whose statement times out
  bool partition_listing;               // that statement; else the tablet listing
  bool login_succeeds;
  std::vector<std::string> lines;  // "x" for x's red line, "login" for a login
  std::vector<std::string> measured;
};

class HealthPassTimeOut : public ::testing::TestWithParam<TimeOutCase> {};

TEST_P(HealthPassTimeOut, CostsTheTableAndLogsInAgainUnlessTheTableBeforeTimedOut) {
  const TimeOutCase& c = GetParam();
  TableMap tables;
  tables["app"] = {"a", "b", "c", "d", "e"};
  for (const HealthPass::Rules& rules : {kFirstPass, kSecondPass}) {
    SCOPED_TRACE(rules.progress_lines ? "first pass" : "second pass");
    Pass pass(rules, /*colour=*/false);
    int logins = 0;
    pass.pass.set_log_in_again([&] {
      ++logins;
      pass.out << (c.login_succeeds ? "connect successful\n" : "connect failed\n");
      return c.login_succeeds;
    });
    for (const char* table : {"a", "b", "c", "d", "e"}) answer_table(pass.statements, "app", table);
    for (const std::string& table : c.timing_out) {
      const std::string name = qualified_name("app", table);
      pass.statements.fail(
          c.partition_listing ? "show partitions from " + name + ";"
                              : "show tablet from " + name + ";",
          StatementStatus{true, 2013, /*connection_lost=*/true, /*timed_out=*/true, "timed out"});
    }

    EXPECT_EQ(pass.names(pass.pass.run(tables)), c.measured);
    std::string expected;
    for (const std::string& line : c.lines)
      expected += line == "login"
                      ? std::string(c.login_succeeds ? "connect successful\n" : "connect failed\n")
                      : "Failed to get info of db.table app." + line + ".\n";
    EXPECT_EQ(pass.out.str(), expected);
    const std::vector<Problem> problems = pass.console.take_problems();
    ASSERT_EQ(problems.size(), 2 * c.timing_out.size());
    for (size_t i = 0; i < problems.size(); i += 2) {
      // The statement's failure, which leaves the run's connection as it
      // was, then the table that could not be measured.
      EXPECT_EQ(problems[i].kind, Problem::Kind::statement_failed);
      EXPECT_FALSE(problems[i].connection_lost);
      EXPECT_EQ(problems[i + 1].kind, Problem::Kind::table_unreadable);
      EXPECT_EQ(problems[i + 1].table, problems[i].table);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    HealthPassInProcess, HealthPassTimeOut,
    ::testing::Values(
        TimeOutCase{
            "one", {"b"}, false, true, {"b", "login"}, {"app.a", "app.c", "app.d", "app.e"}},
        TimeOutCase{"partition_listing",
                    {"b"},
                    true,
                    true,
                    {"b", "login"},
                    {"app.a", "app.c", "app.d", "app.e"}},
        TimeOutCase{"apart",
                    {"b", "d"},
                    false,
                    true,
                    {"b", "login", "d", "login"},
                    {"app.a", "app.c", "app.e"}},
        TimeOutCase{"two_in_a_row",
                    {"b", "c"},
                    false,
                    true,
                    {"b", "login", "c"},
                    {"app.a", "app.d", "app.e"}},
        TimeOutCase{"three_in_a_row",
                    {"b", "c", "d"},
                    true,
                    true,
                    {"b", "login", "c", "d"},
                    {"app.a", "app.e"}},
        TimeOutCase{
            "last_table", {"e"}, false, true, {"e", "login"}, {"app.a", "app.b", "app.c", "app.d"}},
        TimeOutCase{"login_fails",
                    {"b"},
                    false,
                    false,
                    {"b", "login"},
                    {"app.a", "app.c", "app.d", "app.e"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
