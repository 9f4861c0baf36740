// Catalog discovery against the simulated frontend.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster_fixture.h"
#include "utils/errors.h"

namespace {

using nlohmann::json;
using Names = std::vector<std::optional<std::string>>;

// Copies the map into a vector of pairs, so that a comparison checks the order in which the
// databases are walked as well as the ids.
std::vector<std::pair<std::string, std::optional<std::string>>> entries(const DatabaseMap& map) {
  return {map.begin(), map.end()};
}

// The same for the table map: database order, and inside each database the order of its tables,
// both count in a comparison.
std::vector<std::pair<std::string, Names>> entries(const TableMap& map) {
  return {map.begin(), map.end()};
}

// A table with a name and a type but no partitions or tablets, which is enough here because
// finding tables reads only those two.
json olap(const std::string& name) { return {{"name", name}, {"type", "OLAP"}}; }

// A database name holding colons is keyed by its second part: "a:b:c" becomes "b" and "trailing:"
// becomes the empty name, while "plain" has no colon and stays whole.
TEST(GetAllDbs, ColonRuleAndKeyCollisions) {
  ConnectedCheck c(json{
      {"databases",
       {database("c1:sales", {}, "11"), database("a:b:c", {}, "12"), database("plain", {}, "13"),
        database("x:sales", {}, "14"), database("trailing:", {}, "15")}}});
  using Entry = std::pair<std::string, std::optional<std::string>>;
  // "c1:sales" and "x:sales" both become "sales". The later row wins the id, 14 over 11, but the
  // entry keeps the place of the first, so "sales" still comes before "b".
  EXPECT_EQ(entries(c.check->get_all_dbs()),
            (std::vector<Entry>{{"sales", "14"}, {"b", "12"}, {"plain", "13"}, {"", "15"}}));
  // Five databases cost a single listing statement. The one printed line checked below comes from
  // the login in the fixture's constructor, so the listing itself prints nothing.
  EXPECT_EQ(c.take_statements(), std::vector<std::string>{"SHOW PROC '/dbs';"});
  EXPECT_EQ(c.take_output(), "connect successful\n");
}

// The override names its columns Id and Name, where another listing in these tests has DbId and
// DbName. The rows are still understood, because the first cell is taken as the id and the second
// as the name.
TEST(GetAllDbs, RowsReadByPositionWithNullIdKept) {
  ConnectedCheck c(json{{"overrides",
                         {override_rows("SHOW PROC '/dbs';", {"Id", "Name"},
                                        {{nullptr, "ghost"}, {"2", "c:real"}})}}});
  using Entry = std::pair<std::string, std::optional<std::string>>;
  // A null id stays in the map as an empty optional instead of dropping the row; the failure comes
  // only when that id is needed to list the tables.
  EXPECT_EQ(entries(c.check->get_all_dbs()),
            (std::vector<Entry>{{"ghost", std::nullopt}, {"real", "2"}}));
  // Examining the database without an id is a catalog failure.
  EXPECT_THROW(c.check->get_db_tables({"ghost"}), CatalogError);
}

TEST(GetAllDbs, UnreadableDatabaseRowsEndTheRun) {
  // The first listing has a null name after a good row, so one bad row is enough to fail the whole
  // listing. The second has a single column, which leaves no second cell to take the name from.
  const std::vector<json> listings = {
      override_rows("SHOW PROC '/dbs';", {"DbId", "DbName"}, {{"1", "ok"}, {"2", nullptr}}),
      override_rows("SHOW PROC '/dbs';", {"DbId"}, {{"1"}}),
  };
  for (const auto& listing : listings) {
    // Each listing needs a frontend of its own, since the overrides are handed over when the
    // fixture is built.
    ConnectedCheck c(json{{"overrides", json::array({listing})}});
    EXPECT_THROW(c.check->get_all_dbs(), CatalogError) << listing.dump();
    // An empty list of names means all databases. This call reads the database listing too, so the
    // same failure passes through it and does not turn into an empty result.
    EXPECT_THROW(c.check->get_db_tables({}), CatalogError) << listing.dump();
  }
}

// The skip list is applied to the name after the colon rule, which is why "c:quenfield_monitor" is
// left out both when configured by its short name and when all databases are asked for.
TEST(GetDbTables, SkipListIsSilentAlsoWhenConfigured) {
  // _statistics_ is not listed by this cluster: configured, it is still
  // skipped in silence rather than reported as missing.
  ConnectedCheck c(json{
      {"databases",
       {database("information_schema", {olap("t")}, "1"),
        database("c:quenfield_monitor", {olap("t")}, "3"), database("app", {olap("t")}, "4")}}});
  // Drops the login line, so that the empty output expected further down speaks only of the two
  // calls.
  c.take_output();
  // Three of the four configured names are on the skip list. Only "app" remains, and none of the
  // others leaves an entry or a line.
  EXPECT_EQ(entries(c.check->get_db_tables(
                {"information_schema", "_statistics_", "quenfield_monitor", "app"})),
            (std::vector<std::pair<std::string, Names>>{{"app", {"t"}}}));
  EXPECT_EQ(entries(c.check->get_db_tables({})),
            (std::vector<std::pair<std::string, Names>>{{"app", {"t"}}}));
  EXPECT_EQ(c.take_output(), "");
  // Skipped databases are never listed; catalog statements are never echoed.
  EXPECT_EQ(c.take_statements(),
            (std::vector<std::string>{"SHOW PROC '/dbs';", "SHOW PROC '/dbs/4'",
                                      "SHOW PROC '/dbs';", "SHOW PROC '/dbs/4'"}));
}

// Configured names are compared with the listed ones exactly, with no trimming and no folding of
// letter case.
TEST(GetDbTables, MissingNamesAreRedLinesAndSkipped) {
  ConnectedCheck c(json{
      {"databases", {database("Sales", {olap("t")}, "1"), database("app", {olap("u")}, "2")}}});
  // Drops the login line, because the output is compared as a whole below.
  c.take_output();
  // A name that differs only in letter case, a system name in other case, a
  // name with a blank in front, and the empty name are all missing.
  EXPECT_EQ(entries(c.check->get_db_tables({"sales", "INFORMATION_SCHEMA", " app", "", "app"})),
            (std::vector<std::pair<std::string, Names>>{{"app", {"u"}}}));
  // One line for each missing name, in configured order. The name goes into the text unchanged, so
  // both " app" and the empty name leave two blanks after "database".
  EXPECT_EQ(c.take_output(),
            "\x1b[31mThe database sales not found,please check config.ini.\x1b[0m\n"
            "\x1b[31mThe database INFORMATION_SCHEMA not found,please check config.ini.\x1b[0m\n"
            "\x1b[31mThe database  app not found,please check config.ini.\x1b[0m\n"
            "\x1b[31mThe database  not found,please check config.ini.\x1b[0m\n");
  // A missing name costs no statement: after the database listing only "app", with id 2, is asked
  // for its tables.
  EXPECT_EQ(c.take_statements(),
            (std::vector<std::string>{"SHOW PROC '/dbs';", "SHOW PROC '/dbs/2'"}));

  // Configured names come from the operator's own file: a tab, a line break
  // (a continuation line) or an escape character is printed as written.
  EXPECT_TRUE(entries(c.check->get_db_tables({"a\tb", "first\nsecond", "e\x1b[1m"})).empty());
  // The names are not escaped, so the line break in "first\nsecond" really splits the message over
  // two lines and the escape character of the third name reaches the output.
  EXPECT_EQ(c.take_output(),
            "\x1b[31mThe database a\tb not found,please check config.ini.\x1b[0m\n"
            "\x1b[31mThe database first\nsecond not found,please check config.ini.\x1b[0m\n"
            "\x1b[31mThe database e\x1b[1m not found,please check config.ini.\x1b[0m\n");
}

// The type has to be exactly "OLAP": "olap" in small letters and "OLAP " with a blank at the end
// are left out like a view.
TEST(GetDbTables, OnlyOlapTablesAndDatabasesThatHaveThem) {
  ConnectedCheck c(
      json{{"databases",
            {database("views", {typed("v", "VIEW"), typed("m", "MYSQL")}, "1"),
             database("mixed",
                      {typed("v", "VIEW"), olap("t2"), typed("lower", "olap"),
                       typed("blank", "OLAP "), olap("t1"), typed("e", "ELASTICSEARCH")},
                      "2"),
             database("empty", {}, "3")}}});
  c.take_output();
  // "views" has tables but none of the right type, and "empty" has none at all. Neither gets an
  // entry, not even an empty one. In "mixed", t2 stays before t1 as listed.
  EXPECT_EQ(entries(c.check->get_db_tables({})),
            (std::vector<std::pair<std::string, Names>>{{"mixed", {"t2", "t1"}}}));
  EXPECT_EQ(c.take_output(), "");
}

// A database configured twice is listed twice, and its tables are added to the entry it already
// has.
TEST(GetDbTables, ConfiguredOrderAndDuplicatesExaminedTwice) {
  ConnectedCheck c(
      json{{"databases",
            {database("a", {olap("x"), olap("y")}, "1"), database("b", {olap("z")}, "2")}}});
  // "b" comes first because it is named first. Its second turn appends another "z" to that entry,
  // giving {"z", "z"} ahead of "a".
  EXPECT_EQ(entries(c.check->get_db_tables({"b", "a", "b"})),
            (std::vector<std::pair<std::string, Names>>{{"b", {"z", "z"}}, {"a", {"x", "y"}}}));
  // Three table listings for two databases: the second "b" asks the frontend again and does not
  // reuse the first answer.
  EXPECT_EQ(c.take_statements(),
            (std::vector<std::string>{"SHOW PROC '/dbs';", "SHOW PROC '/dbs/2'",
                                      "SHOW PROC '/dbs/1'", "SHOW PROC '/dbs/2'"}));
}

// The columns stand in another order with an unknown one between them, so reading by position
// would take "1" or a null for a name. Of the four rows the first and the last are kept.
TEST(GetDbTables, TableRowsReadByName) {
  ConnectedCheck c(json{{"databases", {database("app", {}, "7")}},
                        {"overrides",
                         {override_rows("SHOW PROC '/dbs/7'", {"Type", "Extra", "TableName"},
                                        {{"OLAP", "1", nullptr},
                                         {"VIEW", "2", nullptr},
                                         {nullptr, "3", "untyped"},
                                         {"OLAP", "4", "t"}})}}});
  // A null name is kept (and skipped later, when measuring); a null type is not OLAP.
  EXPECT_EQ(entries(c.check->get_db_tables({})),
            (std::vector<std::pair<std::string, Names>>{{"app", {std::nullopt, "t"}}}));
}

// The first listing lacks Type, so it cannot be told whether the row counts. The second lacks
// TableName although its row is OLAP and needs one.
TEST(GetDbTables, UnreadableTableRowsEndTheRun) {
  const std::vector<json> listings = {
      override_rows("SHOW PROC '/dbs/7'", {"TableName"}, {{"t"}}),
      override_rows("SHOW PROC '/dbs/7'", {"Type"}, {{"OLAP"}}),
  };
  for (const auto& listing : listings) {
    ConnectedCheck c(
        json{{"databases", {database("app", {}, "7")}}, {"overrides", json::array({listing})}});
    EXPECT_THROW(c.check->get_db_tables({}), CatalogError) << listing.dump();
  }
  // Rows of other types need no TableName.
  ConnectedCheck c(
      json{{"databases", {database("app", {}, "7")}},
           {"overrides", {override_rows("SHOW PROC '/dbs/7'", {"Type"}, {{"VIEW"}})}}});
  // The type is looked at before the name, so a listing without TableName passes as long as no row
  // in it is OLAP.
  EXPECT_TRUE(c.check->get_db_tables({}).empty());
}

// A statement refused by the frontend is treated as an answer without rows. This differs from an
// answer that arrives but cannot be read, which throws CatalogError.
TEST(GetDbTables, FailedListingsFindNothing) {
  const json error = {{"code", 1105}, {"message", "proc failed"}};
  {
    // The database listing itself fails, so no database is known at all, although the cluster has
    // "app".
    ConnectedCheck c(json{{"databases", {database("app", {olap("t")}, "7")}},
                          {"overrides", {{{"sql", "SHOW PROC '/dbs';"}, {"error", error}}}}});
    c.take_output();
    EXPECT_TRUE(c.check->get_db_tables({}).empty());
    // With nothing listed, a configured "app" looks the same as a missing one and gets the red
    // line, while "_statistics_" stays silent because it is on the skip list.
    EXPECT_TRUE(c.check->get_db_tables({"app", "_statistics_"}).empty());
    // Holds the output of both calls, so the expected line is searched for and not compared with
    // the whole text.
    const std::string out = c.take_output();
    EXPECT_NE(out.find(red_line("The database app not found,please check config.ini.")),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("_statistics_"), std::string::npos) << out;
  }
  {
    // Here only the table listing of "app", id 7, fails. That costs this database alone.
    ConnectedCheck c(
        json{{"databases", {database("app", {olap("t")}, "7"), database("ok", {olap("u")}, "8")}},
             {"overrides", {{{"sql", "SHOW PROC '/dbs/7'"}, {"error", error}}}}});
    // "app" has no entry, just like a database without OLAP tables, and "ok" after it is still
    // examined.
    EXPECT_EQ(entries(c.check->get_db_tables({})),
              (std::vector<std::pair<std::string, Names>>{{"ok", {"u"}}}));
  }
}

// The id goes into the path between single quotes, so each quote and each backslash in it gets a
// backslash in front before the statement is sent.
TEST(GetDbTables, DatabaseIdIsSentAsAQuotedLiteral) {
  // Digits are sent unchanged (above); a quote or backslash in an id cannot
  // end the literal. The statement log writes a backslash as two.
  ConnectedCheck c(json{{"databases", {database("odd", {olap("t")}, R"(7' OR '1\)")}}});
  c.take_output();
  EXPECT_TRUE(c.check->get_db_tables({}).empty());
  EXPECT_EQ(c.take_statements(), (std::vector<std::string>{
                                     "SHOW PROC '/dbs';", R"(SHOW PROC '/dbs/7\\' OR \\'1\\\\')"}));
}

}  // namespace
