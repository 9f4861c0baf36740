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

}  // namespace
