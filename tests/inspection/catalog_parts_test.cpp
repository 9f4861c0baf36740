// Catalog discovery in-process, over statements answered by a fake: the
// tables a pass finds, and what a failed listing leaves behind for the
// report. The rows as the frontend sends them are tested in catalog_test.cpp.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fake_statements.h"
#include "inspection/catalog.h"

namespace {

const std::vector<std::string> kDatabaseColumns = {"DbId", "DbName"};
const std::vector<std::string> kTableColumns = {"TableId", "TableName", "Type"};

struct Discovery {
  FakeStatements statements;
  std::ostringstream out;
  Console console{out, /*colour=*/false};
  StatementRunner runner{statements, console};
  Catalog catalog{runner, console};
};

TEST(CatalogInProcess, OlapTablesOfTheNamedDatabasesInTheirOrder) {
  Discovery d;
  d.statements.answer("SHOW PROC '/dbs';", kDatabaseColumns,
                      {{"1", "default_cluster:sales"}, {"2", "_statistics_"}, {"3", "web"}});
  d.statements.answer("SHOW PROC '/dbs/1'", kTableColumns,
                      {{"11", "orders", "OLAP"}, {"12", "v", "VIEW"}, {"13", "items", "OLAP"}});
  d.statements.answer("SHOW PROC '/dbs/3'", kTableColumns, {{"31", "pages", "OLAP"}});

  const TableMap tables = d.catalog.tables({"web", "sales", "_statistics_", "ghost"});
  std::vector<std::string> found;
  for (const auto& [db, names] : tables) {
    for (const auto& name : names) found.push_back(db + "." + name.value_or("(null)"));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"web.pages", "sales.orders", "sales.items"}));
  // The system database is left out silently; the missing one is warned
  // about, as written, and recorded.
  EXPECT_EQ(d.out.str(), "The database ghost not found,please check config.ini.\n");
  const std::vector<Problem> problems = d.console.take_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].kind, Problem::Kind::database_not_found);
  EXPECT_EQ(problems[0].database, "ghost");
}

TEST(CatalogInProcess, AFailedListingFindsNothingAndIsACatalogProblem) {
  Discovery d;
  d.statements.fail("SHOW PROC '/dbs';", failure(1045, "query failed: error 1045: denied"));
  EXPECT_TRUE(d.catalog.tables({}).empty());
  std::vector<Problem> problems = d.console.take_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].catalog_statement);
  EXPECT_EQ(problems[0].database, "");

  Discovery per_database;
  per_database.statements.answer("SHOW PROC '/dbs';", kDatabaseColumns, {{"7", "sales"}});
  per_database.statements.fail("SHOW PROC '/dbs/7'", failure(1105, "query failed: lost"));
  EXPECT_TRUE(per_database.catalog.tables({"sales"}).empty());
  problems = per_database.console.take_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].catalog_statement);
  EXPECT_EQ(problems[0].database, "sales");
  // The connection printed the failure; discovery prints nothing more.
  EXPECT_EQ(per_database.out.str(), "");
}

}  // namespace
